import QtQuick

UserHelpBG {
    id: panel

    property alias itemFont: title.font.family

    width: 320
    height: 125

    Text {
        id: title
        x: 15
        y: 10
        text: qsTr("连接帮助")
        font.pixelSize: 18
        color: "#582100"
    }

    Column {
        x: 15
        y: 45
        spacing: 3
        HelpItem {
            objectName: "helpItem1"
            width: 150
            helpInfo: qsTr("无法连接苹果设备？")
            helpUrl: window.storeWebBase + "/news/view-34-4.html"
            helpItemFont: panel.itemFont
        }
        HelpItem {
            objectName: "helpItem2"
            width: 180
            helpInfo: qsTr("iTunes也无法连接设备？")
            helpUrl: window.storeWebBase + "/news/view-34-2.html"
            helpItemFont: panel.itemFont
        }
        HelpItem {
            objectName: "helpItem3"
            width: 220
            helpInfo: qsTr("iTunes能识别，但是Varnel不能？")
            helpUrl: window.storeWebBase + "/news/view-34-3.html"
            helpItemFont: panel.itemFont
        }
    }
}
