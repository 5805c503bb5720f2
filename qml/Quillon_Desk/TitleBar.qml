import QtQuick
import "./Controls"

Item {
    id: titleBar

    signal searchAccepted(string url)

    property string background: ""
    property int curTabIndex: 0
    property string titleFont: ""

    Image {
        anchors.fill: parent
        source: titleBar.background
        fillMode: Image.Tile
    }

    Row {
        x: 15
        height: parent.height

        Repeater {
            model: [qsTr("欢迎"), qsTr("下载中心"), qsTr("应用管理")]
            TitleTab {
                required property int index
                required property string modelData
                objectName: "titleTab" + index
                width: 90
                height: titleBar.height
                tabName: modelData
                tabFont: titleBar.titleFont
                state: titleBar.curTabIndex === index ? "selected" : "normal"
                onClicked: titleBar.curTabIndex = index
            }
        }
    }

    SearchBox {
        objectName: "searchBox"
        width: 230
        height: 25
        anchors { right: parent.right; rightMargin: 25; top: parent.top; topMargin: 15 }
        searchBoxFont: titleBar.titleFont
        onAccepted: (url) => {
            titleBar.curTabIndex = 1
            titleBar.searchAccepted(url)
        }
    }
}
