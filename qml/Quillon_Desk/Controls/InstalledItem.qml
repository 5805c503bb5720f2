import QtQuick
import "listrows.js" as Rows
import "./../Scripts/common.js" as Common

// One row of the "已安装" list: the app, its installed and newest versions, and the update
// button or the uninstall indicator.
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
    property url itemAppIcon: "./../Images/app_icon.png"
    property string itemCurAppVersion: ""
    property string itemLatestAppVersion: ""
    property string itemFont: ""
    property int itemUpdateStatus: -1
    property int itemUninstallStatus: 0
    property int itemIndex: -1
    property bool itemSelected: false

    // A finished update shows the row as current until the list is read again.
    readonly property int effectiveStatus: itemUpdateStatus === 5 ? 0 : itemStatus

    readonly property int appColumnWidth: 185
    readonly property int versionColumnWidth: 145

    function getAppSize(size) {
        return Common.installedSizeText(size)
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

    // Version column
    Item {
        id: versionColumn
        objectName: "versionColumn"
        x: root.appColumnWidth
        width: root.versionColumnWidth
        height: parent.height
        state: root.effectiveStatus === 0 ? "islatestversion" : "isoldversion"

        Text {
            id: currentVersion
            objectName: "currentVersion"
            x: 10
            width: parent.width - 10
            anchors.verticalCenter: parent.verticalCenter
            text: "当前版本: " + root.itemCurAppVersion
            textFormat: Text.PlainText
            elide: Text.ElideRight
            font.family: root.itemFont
            font.pixelSize: 15
        }
        Text {
            id: latestVersion
            objectName: "latestVersion"
            x: 10
            width: parent.width - 10
            anchors.top: parent.verticalCenter
            anchors.topMargin: 5
            visible: false
            text: "最新版本: " + root.itemLatestAppVersion
            textFormat: Text.PlainText
            elide: Text.ElideRight
            color: "#A05300"
            font.family: root.itemFont
            font.pixelSize: 15
        }

        states: [
            State {
                name: "islatestversion"
            },
            State {
                name: "isoldversion"
                // The current version ends 5 above the middle, the newest starts 5 below it.
                PropertyChanges { target: currentVersion; anchors.verticalCenterOffset: -(currentVersion.height / 2 + 5) }
                PropertyChanges { target: latestVersion; visible: true }
            }
        ]
    }

    // Status column
    Item {
        id: statusColumn
        x: root.appColumnWidth + root.versionColumnWidth
        width: root.width - x
        height: parent.height

        MidButton {
            objectName: "updateButton"
            x: 10
            anchors.verticalCenter: parent.verticalCenter
            visible: (root.effectiveStatus === 1 || root.effectiveStatus === 2) && root.itemUninstallStatus !== 1
            enabled: root.itemUpdateStatus === -1 || root.effectiveStatus === 2
            buttonText: Rows.updateButtonText(root.effectiveStatus, root.itemUpdateStatus)
            buttonFont: root.itemFont
            // Greyed while it cannot be pressed.
            leftNormalBg: enabled ? "./../Images/ContentPages/Common/mid_button_normal_bg_l.png" : "./../Images/ContentPages/Common/gray_mid_button_normal_bg_l.png"
            middleNormalBg: enabled ? "./../Images/ContentPages/Common/mid_button_normal_bg_m.png" : "./../Images/ContentPages/Common/gray_mid_button_normal_bg_m.png"
            rightNormalBg: enabled ? "./../Images/ContentPages/Common/mid_button_normal_bg_r.png" : "./../Images/ContentPages/Common/gray_mid_button_normal_bg_r.png"
            buttonTextColor: enabled ? "white" : "#6F6F6F"
            onClicked: installedAppModel.update(root.itemIndex)
        }
        MidButton {
            objectName: "uninstallingIndicator"
            x: 10
            anchors.verticalCenter: parent.verticalCenter
            visible: root.itemUninstallStatus === 1
            enabled: false
            buttonText: "卸载中"
            buttonFont: root.itemFont
            // Greyed while it cannot be pressed.
            leftNormalBg: enabled ? "./../Images/ContentPages/Common/mid_button_normal_bg_l.png" : "./../Images/ContentPages/Common/gray_mid_button_normal_bg_l.png"
            middleNormalBg: enabled ? "./../Images/ContentPages/Common/mid_button_normal_bg_m.png" : "./../Images/ContentPages/Common/gray_mid_button_normal_bg_m.png"
            rightNormalBg: enabled ? "./../Images/ContentPages/Common/mid_button_normal_bg_r.png" : "./../Images/ContentPages/Common/gray_mid_button_normal_bg_r.png"
            buttonTextColor: enabled ? "white" : "#6F6F6F"
        }
    }
}
