import QtQuick

// The download settings: the download folder, how many downloads run at once, and whether
// unfinished downloads continue at start.
Item {
    id: root
    width: 509
    height: 350

    property string itemColor: "#767676"
    property string panelFont

    // The count box read as a decimal number from its start, within 1..6; no number gives 1.
    function taskCount(text) {
        var count = parseInt(String(text), 10)
        if (isNaN(count) || count < 1)
            return 1
        return count > 6 ? 6 : count
    }

    // Writes the shown options to the settings. A blank folder box keeps the folder in use:
    // downloads would otherwise land wherever the program happens to run.
    function saveSettings() {
        var folder = folderBox.text
        if (folder.trim() !== "")
            settings.ipaSavingPath = folder
        settings.isAutoContinueUnfinishedTask = autoContinueBox.isChecked
        settings.maxDownloadingTaskCount = taskCount(countBox.text)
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
            height: 65
            title: "IPA下载保存目录"
            groupFont: root.panelFont
            groupColor: root.itemColor

            TextInputBox {
                id: folderBox
                objectName: "folderBox"
                anchors.left: parent.left
                anchors.right: changeFolderButton.left
                anchors.rightMargin: 20
                height: 30
                text: settings.ipaSavingPath
                font: root.panelFont
                color: root.itemColor
            }
            MidButton {
                id: changeFolderButton
                objectName: "changeFolderButton"
                anchors.right: parent.right
                anchors.verticalCenter: folderBox.verticalCenter
                buttonText: "更改目录"
                buttonFont: root.panelFont
                onClicked: window.openFileDialog()
            }
        }

        SettingGroup {
            width: parent.width
            height: 65
            title: "下载任务管理"
            groupFont: root.panelFont
            groupColor: root.itemColor

            Text {
                id: countLabel
                anchors.left: parent.left
                anchors.verticalCenter: countBox.verticalCenter
                text: "同时下载的最大任务数"
                color: root.itemColor
                font.family: root.panelFont
                font.pixelSize: 14
            }
            TextInputBox {
                id: countBox
                objectName: "countBox"
                anchors.left: countLabel.right
                anchors.leftMargin: 5
                width: 30
                height: 22
                text: String(settings.maxDownloadingTaskCount)
                font: root.panelFont
                color: root.itemColor
            }
            Text {
                anchors.left: countBox.right
                anchors.leftMargin: 5
                anchors.verticalCenter: countBox.verticalCenter
                text: "(1-6)"
                color: root.itemColor
                font.family: root.panelFont
                font.pixelSize: 14
            }
        }

        SettingGroup {
            width: parent.width
            height: 65
            title: "自动更新设置"
            groupFont: root.panelFont
            groupColor: root.itemColor

            CheckBox {
                id: autoContinueBox
                objectName: "autoContinueBox"
                width: 160
                height: 20
                text: "启动Quillon时，自动开始上次未完成任务"
                boxFont: root.panelFont
                boxColor: root.itemColor
                isChecked: settings.isAutoContinueUnfinishedTask
            }
        }
    }
}
