import QtQuick
import "./categories.js" as Categories
import "./../Scripts/common.js" as Common

// One recommended app: icon and name; under the pointer its download button. A tile without
// a feed item stays empty and takes no pointer.
Item {
    id: appWidget

    signal clicked()
    signal entered()
    signal exited()
    signal appDetailsClicked(string url)

    property string appIcon: ""
    property string appName: ""
    property string appButtonName: qsTr("下载")
    property string widgetFont: ""
    property string appDownloadUrl: ""
    property string appID: ""
    property string appCategory: ""
    property bool active: true

    width: 90
    height: 100
    state: "normal"

    function getDetailPage() {
        return window.storeWebBase + "/Detail.aspx?id=" + encodeURIComponent(appID)
                + "&category=" + encodeURIComponent(Categories.detailCategory(appCategory))
    }

    Rectangle {
        id: hoverBackground
        anchors.fill: parent
        radius: 3
        border.width: 1
        border.color: "#ECB295"
        color: "#E5CCB9"
        visible: false
    }

    Image {
        id: icon
        objectName: "appIcon"
        width: 60
        height: 60
        y: 10
        anchors.horizontalCenter: parent.horizontalCenter
        source: Common.isWebUrl(appWidget.appIcon) ? appWidget.appIcon : ""
        // Decoded at the size shown, whatever size the store sends.
        sourceSize.width: 60
        sourceSize.height: 60
        asynchronous: true
        fillMode: Image.PreserveAspectFit
    }
    Image {
        id: mask
        anchors.fill: icon
        source: "./../Images/icon_mask.png"
    }
    Image {
        id: maskOrange
        anchors.fill: icon
        source: "./../Images/icon_mask_orange.png"
        visible: false
    }

    Text {
        id: nameText
        objectName: "appName"
        anchors { top: icon.bottom; topMargin: 8; horizontalCenter: parent.horizontalCenter }
        width: 90
        horizontalAlignment: Text.AlignHCenter
        elide: Text.ElideRight
        text: appWidget.appName
        textFormat: Text.PlainText
        font.family: appWidget.widgetFont
        font.pixelSize: 12
        color: "#333333"
    }

    MouseArea {
        id: tileArea
        objectName: "tileArea"
        anchors.fill: parent
        enabled: appWidget.active
        hoverEnabled: true
        onEntered: {
            appWidget.state = "hover"
            appWidget.entered()
        }
        onExited: {
            appWidget.state = "normal"
            appWidget.exited()
        }
        onClicked: appWidget.appDetailsClicked(appWidget.getDetailPage())
    }

    Button {
        id: downloadButton
        objectName: "downloadButton"
        anchors { top: icon.bottom; topMargin: 4; bottom: parent.bottom; horizontalCenter: parent.horizontalCenter }
        width: icon.width
        hoverEnable: false
        buttonText: appWidget.appButtonName
        buttonFont: appWidget.widgetFont
        buttonTextSize: 13
        visible: false
        onClicked: {
            appWidget.clicked()
            if (Common.isWebUrl(appWidget.appDownloadUrl))
                webWidget.parseDownloadUrl(appWidget.appDownloadUrl)
        }
    }

    onActiveChanged: if (!active) state = "normal"

    states: [
        State { name: "normal" },
        State {
            name: "hover"
            PropertyChanges { target: nameText; visible: false }
            PropertyChanges { target: downloadButton; visible: true }
            PropertyChanges { target: hoverBackground; visible: true }
            PropertyChanges { target: mask; visible: false }
            PropertyChanges { target: maskOrange; visible: true }
        }
    ]
}
