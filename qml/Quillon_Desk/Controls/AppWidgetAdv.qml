import QtQuick

// The connected page's tile: installs after the download, and shows the app's facts beside
// itself while the pointer is on it.
AppWidget {
    id: appWidgetAdv

    property bool tipsIsLeft: false
    property string appVersion: ""
    property string appTime: ""
    property string appSize: ""
    property string appDescription: ""

    appButtonName: qsTr("安装")

    onEntered: {
        tooltip.visible = true
        z = 1
    }
    onExited: {
        tooltip.visible = false
        z = 0
    }

    Rectangle {
        id: tooltip
        objectName: "tooltip"
        width: 180
        height: parent.height
        x: appWidgetAdv.tipsIsLeft ? -width - 15 : parent.width + 15
        visible: false
        radius: 3
        color: Qt.rgba(0, 0, 0, 0.8)

        Item {
            anchors { fill: parent; margins: 10 }
            LayoutMirroring.enabled: appWidgetAdv.tipsIsLeft
            LayoutMirroring.childrenInherit: true

            Text {
                id: tipName
                anchors { left: parent.left; top: parent.top; right: tipVersion.left; rightMargin: 4 }
                text: appWidgetAdv.appName
                textFormat: Text.PlainText
                elide: Text.ElideRight
                color: "#D7FF37"
                font.family: appWidgetAdv.widgetFont
                font.pixelSize: 15
            }
            Text {
                id: tipVersion
                anchors { right: parent.right; top: parent.top }
                text: appWidgetAdv.appVersion
                textFormat: Text.PlainText
                color: "white"
                font.family: appWidgetAdv.widgetFont
                font.pixelSize: 10
            }
            Text {
                id: tipTime
                anchors { left: parent.left; top: tipName.bottom; topMargin: 2 }
                text: appWidgetAdv.appTime
                textFormat: Text.PlainText
                color: "white"
                font.family: appWidgetAdv.widgetFont
                font.pixelSize: 12
            }
            Text {
                anchors { right: parent.right; top: tipVersion.bottom; topMargin: 2 }
                text: appWidgetAdv.appSize === "" ? "" : appWidgetAdv.appSize + "MB"
                textFormat: Text.PlainText
                color: "white"
                font.family: appWidgetAdv.widgetFont
                font.pixelSize: 12
            }
            Text {
                objectName: "tipDescription"
                anchors { left: parent.left; right: parent.right; top: tipTime.bottom; topMargin: 2; bottom: parent.bottom }
                text: appWidgetAdv.appDescription
                textFormat: Text.PlainText
                color: "white"
                wrapMode: Text.Wrap
                maximumLineCount: 3
                elide: Text.ElideRight
                font.family: appWidgetAdv.widgetFont
                font.pixelSize: 12
            }
        }
    }
}
