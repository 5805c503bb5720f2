import QtQuick
import "listrows.js" as Rows
import "./../Scripts/common.js" as Common

// One row of the "已下载" list: the package, its version and category, and its install state.
Item {
    id: root
    width: 780
    height: 65

    // The click's keyboard modifiers travel with it: the list decides Ctrl-click from them.
    signal clicked(int modifiers)
    signal entered()
    signal exited()

    property int itemIndex: -1
    property int itemStatus: 3
    property string itemAppName: ""
    property real itemAppSize: 0
    property url itemAppIcon
    property string itemAppCategory: ""
    property string itemAppVersion: ""
    property int itemProgress: 0
    property string itemFont: ""
    property bool itemSelected: false

    readonly property int appColumnWidth: 185
    readonly property int versionColumnWidth: 85
    readonly property int categoryColumnWidth: 80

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

    // Version and category columns
    Text {
        objectName: "appVersion"
        x: root.appColumnWidth + 10
        width: root.versionColumnWidth - 10
        anchors.verticalCenter: parent.verticalCenter
        text: root.itemAppVersion
        textFormat: Text.PlainText
        elide: Text.ElideRight
        font.family: root.itemFont
        font.pixelSize: 15
    }
    Text {
        objectName: "appCategory"
        x: root.appColumnWidth + root.versionColumnWidth + 10
        width: root.categoryColumnWidth - 10
        anchors.verticalCenter: parent.verticalCenter
        text: root.itemAppCategory
        textFormat: Text.PlainText
        elide: Text.ElideRight
        font.family: root.itemFont
        font.pixelSize: 15
    }

    // Status column
    Item {
        id: statusColumn
        x: root.appColumnWidth + root.versionColumnWidth + root.categoryColumnWidth
        width: root.width - x
        height: parent.height

        MidButton {
            objectName: "installButton"
            x: 10
            anchors.verticalCenter: parent.verticalCenter
            visible: root.itemStatus === 100 || root.itemStatus === -200
            buttonText: root.itemStatus === -200 ? "重新安装" : "安装"
            buttonFont: root.itemFont
            onClicked: downloadedAppModel.Install(root.itemIndex)
        }
        Row {
            objectName: "installedMark"
            x: 10
            anchors.verticalCenter: parent.verticalCenter
            spacing: 5
            visible: root.itemStatus === 3
            Image {
                anchors.verticalCenter: parent.verticalCenter
                source: "./../Images/ContentPages/AppManagerPage/installed.png"
            }
            Text {
                text: "已安装"
                font.family: root.itemFont
                font.pixelSize: 15
            }
        }
        Text {
            objectName: "stageText"
            x: 10
            anchors.bottom: parent.verticalCenter
            anchors.bottomMargin: 3
            visible: root.itemStatus >= 0 && root.itemStatus <= 2
            text: Rows.installStageText(root.itemStatus)
            font.family: root.itemFont
            font.pixelSize: 15
        }
        ProgressBar {
            objectName: "installProgress"
            x: 10
            anchors.top: parent.verticalCenter
            anchors.topMargin: 3
            visible: root.itemStatus >= 0 && root.itemStatus <= 2
            progress: root.itemProgress
            progressFont: root.itemFont
        }
        // A package that no longer opens says so instead of leaving the place empty.
        Text {
            objectName: "damagedText"
            x: 10
            anchors.verticalCenter: parent.verticalCenter
            visible: root.itemStatus === -100
            text: "已损坏"
            color: "#777777"
            font.family: root.itemFont
            font.pixelSize: 15
        }
    }
}
