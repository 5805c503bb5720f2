import QtQuick
import "listrows.js" as Rows

// The status bar's download ticker: one task at a time, the next one every three seconds.
Item {
    id: root
    width: 190
    height: 25

    property string statusBarFont: ""
    property var downloadItems: downloadingTasksModel
    property int downloadItemCount: downloadItems ? downloadItems.taskCount : 0
    property int curDisplayedDownloadItemIndex: 0

    function fillWidthFor(progress) {
        var p = Math.max(0, progress)
        return p / 100 * (root.width - fillLeft.width - fillRight.width)
    }

    function switchDownloadItem() {
        if (root.downloadItemCount <= 0)
            return
        var next = root.curDisplayedDownloadItemIndex + 1
        root.curDisplayedDownloadItemIndex = next >= root.downloadItemCount ? 0 : next
        var index = root.curDisplayedDownloadItemIndex
        fillMiddle.width = root.fillWidthFor(root.downloadItems.getProgress(index))
        speedText.text = Rows.speedText(root.downloadItems.getSpeed(index))
        nameText.text = root.downloadItems.getName(index)
    }

    onDownloadItemCountChanged: {
        if (root.downloadItemCount > 0 && !ticker.running) {
            root.switchDownloadItem()
            ticker.start()
        } else if (root.downloadItemCount <= 0 && ticker.running) {
            ticker.stop()
        }
    }

    // Tasks read back at start-up are there before the ticker: it starts on them with row 0.
    Component.onCompleted: {
        fillMiddle.width = root.fillWidthFor(root.downloadItemCount > 0 ? root.downloadItems.getProgress(0) : 0)
        if (root.downloadItemCount > 0 && !ticker.running) {
            root.curDisplayedDownloadItemIndex = -1
            root.switchDownloadItem()
            ticker.start()
        }
    }

    Timer {
        id: ticker
        objectName: "ticker"
        interval: 3000
        repeat: true
        running: false
        onTriggered: root.switchDownloadItem()
    }

    // Background
    Image {
        id: backgroundLeft
        anchors.left: parent.left
        anchors.verticalCenter: parent.verticalCenter
        source: "./../Images/StatusBar/download_progress_background_l.png"
    }
    Image {
        id: backgroundRight
        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
        source: "./../Images/StatusBar/download_progress_background_r.png"
    }
    Image {
        anchors.left: backgroundLeft.right
        anchors.right: backgroundRight.left
        anchors.verticalCenter: parent.verticalCenter
        source: "./../Images/StatusBar/download_progress_background_m.png"
        fillMode: Image.TileHorizontally
    }
    Text {
        objectName: "noTaskText"
        anchors.centerIn: parent
        visible: root.downloadItemCount <= 0
        text: "暂无下载任务"
        color: "#827771"
        font.family: root.statusBarFont
        font.pixelSize: 14
    }

    // Progress layer
    Item {
        objectName: "progressLayer"
        anchors.fill: parent
        visible: root.downloadItemCount > 0

        Row {
            anchors.verticalCenter: parent.verticalCenter
            Image {
                id: fillLeft
                source: "./../Images/StatusBar/download_progress_l.png"
            }
            Image {
                id: fillMiddle
                objectName: "fillMiddle"
                width: 0
                source: "./../Images/StatusBar/download_progress_m.png"
                fillMode: Image.Stretch
            }
            Image {
                id: fillRight
                source: "./../Images/StatusBar/download_progress_r.png"
            }
        }

        Image {
            id: countBadge
            x: 0
            y: -1
            source: "./../Images/StatusBar/downloading_count.png"
            Text {
                objectName: "countText"
                anchors.centerIn: parent
                text: root.downloadItemCount
                color: "white"
                font.family: root.statusBarFont
                font.pixelSize: 12
            }
        }
        Text {
            id: speedText
            objectName: "speedText"
            anchors.right: parent.right
            anchors.rightMargin: 10
            anchors.verticalCenter: parent.verticalCenter
            text: "0 KB/S"
            color: "#582100"
            font.family: root.statusBarFont
            font.pixelSize: 12
        }
        Text {
            id: nameText
            objectName: "nameText"
            anchors.left: countBadge.right
            anchors.leftMargin: 2
            anchors.verticalCenter: parent.verticalCenter
            width: Math.min(110, speedText.x - 2 - x)
            elide: Text.ElideRight
            textFormat: Text.PlainText
            color: "#582100"
            font.family: root.statusBarFont
            font.pixelSize: 12
        }
    }
}
