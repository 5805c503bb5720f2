import QtQuick
import "./../Controls"

// The app manager tab: a side list of three sections, each with a count badge, beside the
// list of the chosen section.
ContentPage {
    id: root

    Rectangle {
        anchors.fill: parent
        color: "#F7F7F7"
    }
    Rectangle {
        id: topStrip
        width: parent.width
        height: 3
        color: "#ECECEC"
    }

    Rectangle {
        id: sideBox
        objectName: "sideBox"
        property int curSelectedItem: 0

        anchors.top: topStrip.bottom
        anchors.bottom: parent.bottom
        width: 175
        color: "#F7F7F7"

        Image {
            width: parent.width
            source: "./../Images/ContentPages/Common/hori_padding_line.png"
            fillMode: Image.TileHorizontally
        }
        Image {
            anchors.right: parent.right
            anchors.top: parent.top
            anchors.topMargin: 2
            anchors.bottom: parent.bottom
            source: "./../Images/ContentPages/Common/vert_padding_line.png"
            fillMode: Image.TileVertically
        }

        Column {
            width: parent.width - 2
            Repeater {
                model: [
                    { name: "下载中" },
                    { name: "已下载" },
                    { name: "已安装" }
                ]
                LeftSideItem {
                    id: sideItem
                    required property int index
                    required property var modelData
                    objectName: "sideItem" + index
                    width: parent.width
                    height: 30
                    itemName: modelData.name
                    itemNameSize: 18
                    sideItemFont: root.pageFont
                    itemCount: index === 0 ? downloadingTasksModel.taskCount
                             : index === 1 ? downloadedAppModel.appCount
                             : installedAppModel.appCount
                    onItemSelected: sideBox.curSelectedItem = sideItem.index

                    // Hovering sets the state by hand, so the choice is applied on each change.
                    function follow() {
                        sideItem.state = sideBox.curSelectedItem === sideItem.index ? "selected" : "normal"
                    }
                    Component.onCompleted: sideItem.follow()
                    Connections {
                        target: sideBox
                        function onCurSelectedItemChanged() { sideItem.follow() }
                    }
                }
            }
        }
    }

    Item {
        id: detailArea
        anchors.left: sideBox.right
        anchors.right: parent.right
        anchors.top: topStrip.bottom
        anchors.bottom: parent.bottom

        DownloadingBox {
            objectName: "downloadingBox"
            anchors.fill: parent
            visible: sideBox.curSelectedItem === 0
            downloadItemModel: downloadingTasksModel
            boxFont: root.pageFont
        }
        DownloadedBox {
            objectName: "downloadedBox"
            anchors.fill: parent
            visible: sideBox.curSelectedItem === 1
            downloadedItemModel: downloadedAppModel
            boxFont: root.pageFont
        }
        InstalledBox {
            objectName: "installedBox"
            anchors.fill: parent
            visible: sideBox.curSelectedItem === 2
            installedItemModel: installedAppModel
            boxFont: root.pageFont
        }
    }
}
