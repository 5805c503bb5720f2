import QtQuick
import "listrows.js" as Rows
import "./../Scripts/common.js" as Common

// One row of the "下载中" list: the app, its category, the progress with the state below it,
// and the speed or the button that takes the download up again.
Item {
    id: root
    width: 780
    height: 65

    // The click's keyboard modifiers travel with it: the list decides Ctrl-click from them.
    signal clicked(int modifiers)
    signal entered()
    signal exited()

    property int itemStatus: 0
    property string itemAppName: ""
    property real itemAppSize: 0
    property url itemAppIcon
    property string itemAppCategory: ""
    property int progress: 0
    property string leftTime: "--:--:--"
    property int speed: 0
    property string itemFont: ""
    property int itemIndex: -1
    property bool itemSelected: false

    readonly property int appColumnWidth: 185
    readonly property int categoryColumnWidth: 60
    readonly property int progressColumnWidth: 170

    function getAppSize(size) {
        return Common.sizeText(size)
    }

    MouseArea {
        anchors.fill: parent
        hoverEnabled: true
        onClicked: (mouse) => root.clicked(mouse.modifiers)
        onEntered: root.entered()
        onExited: root.exited()
    }

    // App column
    Image {
        id: icon
        x: 10
        width: 60
        height: 60
        anchors.verticalCenter: parent.verticalCenter
        source: Rows.iconSource(root.itemAppIcon, "./../Images/app_icon.png")
        sourceSize.width: 60
        sourceSize.height: 60
        smooth: true
        asynchronous: true
    }
    Image {
        anchors.fill: icon
        smooth: true
        source: root.itemSelected ? "./../Images/icon_mask_orange1.png" : "./../Images/icon_mask.png"
    }
    Text {
        objectName: "appName"
        x: icon.x + icon.width + 10
        width: 100
        anchors.bottom: parent.verticalCenter
        anchors.bottomMargin: 5
        text: root.itemAppName
        textFormat: Text.PlainText
        elide: Text.ElideRight
        font.family: root.itemFont
        font.pixelSize: 15
    }
    Text {
        objectName: "appSize"
        x: icon.x + icon.width + 10
        anchors.top: parent.verticalCenter
        anchors.topMargin: 5
        text: root.getAppSize(root.itemAppSize)
        color: "#7E7C7B"
        font.family: root.itemFont
        font.pixelSize: 15
    }

    // Category column
    Item {
        id: categoryColumn
        x: root.appColumnWidth
        width: root.categoryColumnWidth
        height: parent.height
        Text {
            objectName: "appCategory"
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            anchors.bottom: parent.verticalCenter
            anchors.bottomMargin: 5
            text: root.itemAppCategory
            textFormat: Text.PlainText
            elide: Text.ElideRight
            font.family: root.itemFont
            font.pixelSize: 15
        }
    }

    // Progress column
    Item {
        id: progressColumn
        x: categoryColumn.x + categoryColumn.width
        width: root.progressColumnWidth
        height: parent.height

        ProgressBar {
            objectName: "progressBar"
            x: 15
            anchors.bottom: parent.verticalCenter
            anchors.bottomMargin: 5
            progress: root.progress
            progressFont: root.itemFont
        }
        Text {
            objectName: "leftTime"
            x: 15
            anchors.top: parent.verticalCenter
            anchors.topMargin: 5
            visible: root.itemStatus === 1
            text: root.leftTime
            color: "#7E7C7B"
            font.family: root.itemFont
            font.pixelSize: 15
        }
        Row {
            objectName: "statusLine"
            x: 15
            anchors.top: parent.verticalCenter
            anchors.topMargin: 5
            spacing: 5
            visible: root.itemStatus === 0 || root.itemStatus === 2 || root.itemStatus === 3
            Image {
                anchors.verticalCenter: parent.verticalCenter
                source: root.itemStatus === 0 ? "./../Images/ContentPages/AppManagerPage/download_waiting.png"
                      : root.itemStatus === 3 ? "./../Images/ContentPages/AppManagerPage/download_paused.png"
                      : "./../Images/ContentPages/AppManagerPage/download_failed.png"
            }
            Text {
                objectName: "statusText"
                text: root.itemStatus === 0 ? "等待中" : root.itemStatus === 3 ? "已暂停" : "下载失败"
                color: "#777777"
                font.family: root.itemFont
                font.pixelSize: 14
            }
        }
    }

    // Operation column
    Item {
        id: operationColumn
        x: progressColumn.x + progressColumn.width
        width: root.width - x
        height: parent.height

        Text {
            objectName: "speed"
            x: 15
            anchors.bottom: parent.verticalCenter
            anchors.bottomMargin: 5
            visible: root.itemStatus === 1
            text: Rows.speedText(root.speed)
            font.family: root.itemFont
            font.pixelSize: 15
        }
        MidButton {
            objectName: "operationButton"
            x: 15
            anchors.verticalCenter: parent.verticalCenter
            visible: root.itemStatus === 2 || root.itemStatus === 3 || root.itemStatus === 4
            buttonText: root.itemStatus === 3 ? "继续下载" : "重新下载"
            buttonFont: root.itemFont
            onClicked: {
                if (root.itemStatus === 3)
                    downloadManager.continueTask(root.itemIndex)
                else
                    downloadManager.restartTask(root.itemIndex)
            }
        }
    }
}
