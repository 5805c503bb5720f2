import QtQuick
import "./categories.js" as Categories

// A collapsible group of store categories; choosing one opens its page in the store browser.
Item {
    id: collapseBox

    signal itemSelected(string name)

    property var contentModel
    property int collapsedHeight: 40
    property int subItemHeight: 30
    property string itemName: ""
    property string boxFont: ""
    property alias selectedIndex: list.currentIndex

    width: 160
    height: header.height + list.height
    state: "collapsed"

    function toggle() {
        state = state === "collapsed" ? "expanded" : "collapsed"
    }

    Item {
        id: header
        objectName: "header"
        width: parent.width
        height: collapseBox.collapsedHeight

        Image {
            anchors.fill: parent
            source: "./../Images/ContentPages/DownloadCenterPage/side_box_item_bg.png"
            fillMode: Image.Tile
        }
        Text {
            x: 15
            anchors.verticalCenter: parent.verticalCenter
            text: collapseBox.itemName
            font.family: collapseBox.boxFont
            font.pixelSize: 16
            color: "#582100"
        }
        Image {
            id: arrow
            objectName: "arrow"
            anchors { right: parent.right; rightMargin: 15; verticalCenter: parent.verticalCenter }
            source: "./../Images/ContentPages/DownloadCenterPage/collapse_icon.png"
            rotation: -90
            Behavior on rotation { NumberAnimation { duration: 300 } }
        }
        MouseArea {
            anchors.fill: parent
            onClicked: collapseBox.toggle()
        }
    }

    Item {
        id: list
        objectName: "list"
        property int currentIndex: -1
        readonly property int count: rows.count
        anchors.top: header.bottom
        width: parent.width
        height: 0
        opacity: 0
        clip: true

        Behavior on height { NumberAnimation { duration: 400 } }
        Behavior on opacity { NumberAnimation { duration: 400 } }

        Column {
            width: parent.width
            Repeater {
                id: rows
                model: collapseBox.contentModel
                SubItem {
                    required property int index
                    required property string name
                    required property string category
                    required property string iconNormal
                    required property string iconHighlight
                    required property string backgroundHighlight
                    readonly property bool current: index === list.currentIndex
                    objectName: "row" + index
                    width: list.width
                    height: collapseBox.subItemHeight
                    itemName: name
                    itemFont: collapseBox.boxFont
                    normalIcon: iconNormal
                    highlightIcon: iconHighlight
                    highlightBackground: backgroundHighlight
                    state: current ? "selected" : "normal"
                    onCurrentChanged: {
                        if (current)
                            state = "selected"
                        else if (state === "selected")
                            state = "normal"
                    }
                    onClicked: {
                        list.currentIndex = index
                        collapseBox.itemSelected(name)
                        webWidget.Navigate(Categories.categoryUrl(window.storeWebBase, category))
                    }
                }
            }
        }
    }

    // Both states set every value they show: leaving a state restores the animated values it
    // changed only the first time round (Qt 6.4, a Behavior on the property), so a state
    // without changes of its own would keep the other state's height from then on.
    states: [
        State {
            name: "collapsed"
            PropertyChanges { target: list; height: 0; opacity: 0 }
            PropertyChanges { target: arrow; rotation: -90 }
        },
        State {
            name: "expanded"
            PropertyChanges {
                target: list
                height: list.count * collapseBox.subItemHeight
                opacity: 1
            }
            PropertyChanges { target: arrow; rotation: 0 }
        }
    ]
}
