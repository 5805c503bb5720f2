import QtQuick

// The basic settings: start at logon, the package association, what the close button does,
// what happens around installs, and whether a newer client is announced.
Item {
    id: root
    width: 509
    height: 350

    property string itemColor: "#767676"
    property string panelFont

    // Writes the shown options to the settings, in a fixed order.
    function saveSettings() {
        settings.isAutoRun = autoRunBox.isChecked
        settings.isAssociateIPAFiles = associateBox.isChecked
        settings.isMinimizeWhenExit = exitGroup.curBTIndex === 0
        settings.isNotRemindCloseDialog = notRemindBox.isChecked
        settings.isInstallAfterDownload = installAfterDownloadBox.isChecked
        settings.isDeleteIPAAfterInstalled = deleteAfterInstallBox.isChecked
        settings.clientUpdateSetting = updateGroup.curBTIndex
    }

    Column {
        anchors.top: parent.top
        anchors.topMargin: 20
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 70
        width: parent.width
        spacing: 10

        SettingGroup {
            width: parent.width
            height: 60
            title: "常规"
            groupFont: root.panelFont
            groupColor: root.itemColor

            CheckBox {
                id: autoRunBox
                objectName: "autoRunBox"
                width: 180
                height: 20
                text: "开机自启动"
                boxFont: root.panelFont
                boxColor: root.itemColor
                isChecked: settings.isAutoRun
            }
            CheckBox {
                id: associateBox
                objectName: "associateBox"
                anchors.left: autoRunBox.right
                width: 180
                height: 20
                text: "关联IPA文件"
                boxFont: root.panelFont
                boxColor: root.itemColor
                isChecked: settings.isAssociateIPAFiles
            }
        }

        SettingGroup {
            id: exitGroup
            width: parent.width
            height: 65
            title: "退出时提示"
            groupFont: root.panelFont
            groupColor: root.itemColor

            property int curBTIndex: settings.isMinimizeWhenExit ? 0 : 1

            RadioButton {
                id: minimizeRadio
                objectName: "minimizeRadio"
                width: 180
                height: 20
                text: "最小化到托盘"
                buttonFont: root.panelFont
                buttonColor: root.itemColor
                isChecked: exitGroup.curBTIndex === 0
                onClicked: exitGroup.curBTIndex = 0
            }
            RadioButton {
                id: quitRadio
                objectName: "quitRadio"
                anchors.left: minimizeRadio.right
                width: 180
                height: 20
                text: "退出客户端"
                buttonFont: root.panelFont
                buttonColor: root.itemColor
                isChecked: exitGroup.curBTIndex === 1
                onClicked: exitGroup.curBTIndex = 1
            }
            CheckBox {
                id: notRemindBox
                objectName: "notRemindBox"
                anchors.left: quitRadio.right
                width: 180
                height: 20
                text: "不再提醒"
                boxFont: root.panelFont
                boxColor: root.itemColor
                isChecked: settings.isNotRemindCloseDialog
            }
        }

        SettingGroup {
            width: parent.width
            height: 65
            title: "安装设置"
            groupFont: root.panelFont
            groupColor: root.itemColor

            CheckBox {
                id: installAfterDownloadBox
                objectName: "installAfterDownloadBox"
                width: 180
                height: 20
                text: "下载完成后自动安装"
                boxFont: root.panelFont
                boxColor: root.itemColor
                isChecked: settings.isInstallAfterDownload
            }
            CheckBox {
                id: deleteAfterInstallBox
                objectName: "deleteAfterInstallBox"
                anchors.left: installAfterDownloadBox.right
                width: 180
                height: 20
                text: "安装完成后删除ipa文件"
                boxFont: root.panelFont
                boxColor: root.itemColor
                isChecked: settings.isDeleteIPAAfterInstalled
            }
        }

        SettingGroup {
            id: updateGroup
            width: parent.width
            height: 65
            title: "程序更新"
            groupFont: root.panelFont
            groupColor: root.itemColor

            property int curBTIndex: settings.clientUpdateSetting

            RadioButton {
                id: askRadio
                objectName: "askUpdateRadio"
                width: 180
                height: 20
                text: "提示，我来决定"
                buttonFont: root.panelFont
                buttonColor: root.itemColor
                isChecked: updateGroup.curBTIndex === 1
                onClicked: updateGroup.curBTIndex = 1
            }
            RadioButton {
                objectName: "noUpdateRadio"
                anchors.left: askRadio.right
                width: 180
                height: 20
                text: "不再提示"
                buttonFont: root.panelFont
                buttonColor: root.itemColor
                isChecked: updateGroup.curBTIndex === 2
                onClicked: updateGroup.curBTIndex = 2
            }
        }
    }
}
