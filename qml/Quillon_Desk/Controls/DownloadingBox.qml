import QtQuick
import "listrows.js" as Rows

// The "下载中" list: the download tasks with their tool bar, column titles and rows.
Item {
    id: root
    width: 790
    height: 480

    property alias downloadItemModel: listView.model
    property string boxFont: ""
    property int taskCount: downloadingTasksModel.taskCount

    // Shows whether every row is selected; changes the button's look only.
    function mirrorSelectAll() {
        selectAllButton.toggle = downloadingTasksModel.isSelectAll()
    }

    onTaskCountChanged: mirrorSelectAll()

    function selectAll(toggle) {
        for (var row = 0; row < downloadingTasksModel.rowCount(); ++row)
            downloadingTasksModel.setSelected(row, toggle)
    }

    // Waiting rows go first, so that they are out of the queue before a running download
    // gives its slot back to one of them.
    function pauseTask() {
        var rows = []
        for (var row = 0; row < downloadingTasksModel.rowCount(); ++row) {
            if (!downloadingTasksModel.isSelected(row))
                continue
            if (downloadingTasksModel.getStatus(row) === 0)
                rows.unshift(row)
            else
                rows.push(row)
        }
        for (var i = 0; i < rows.length; ++i)
            downloadManager.pauseTask(rows[i])
    }

    function continueTask() {
        for (var row = 0; row < downloadingTasksModel.rowCount(); ++row) {
            if (downloadingTasksModel.isSelected(row))
                downloadManager.continueTask(row)
        }
    }

    // The rows leave the list at once; the manager stops the downloads and deletes their
    // files afterwards, waiting tasks first.
    function removeTask() {
        var uuids = []
        var row = 0
        while (row < downloadingTasksModel.rowCount()) {
            if (!downloadingTasksModel.isSelected(row)) {
                ++row
                continue
            }
            var uuid = downloadingTasksModel.getUuid(row)
            if (downloadingTasksModel.getStatus(row) === 0)
                uuids.unshift(uuid)
            else
                uuids.push(uuid)
            downloadingTasksModel.removeTask(row)
        }
        for (var i = 0; i < uuids.length; ++i)
            downloadManager.removeTask(String(uuids[i]))
        mirrorSelectAll()
    }

    function openFolder() {
        Qt.openUrlExternally(downloadManager.getDownloadPath())
    }

    // Tool bar
    Image {
        id: toolBar
        width: parent.width
        height: 26
        source: "./../Images/ContentPages/Common/operation_bar_bg.png"
        fillMode: Image.Tile

        Row {
            height: parent.height
            ToggleButton {
                id: selectAllButton
                objectName: "selectAllButton"
                width: 50
                height: 25
                enabled: downloadingTasksModel.taskCount > 0
                highlightBg: "./../Images/ContentPages/Common/operation_bar_highlight.png"
                onUserToggled: (toggle) => root.selectAll(toggle)
            }
            Image { source: "./../Images/ContentPages/Common/operation_bar_padding.png" }
            OperationButton {
                objectName: "continueButton"
                width: 35
                height: 25
                highlightBg: "./../Images/ContentPages/Common/operation_bar_highlight.png"
                normalFg: "./../Images/ContentPages/AppManagerPage/start_normal.png"
                hoverFg: "./../Images/ContentPages/AppManagerPage/start_hover.png"
                highlightFg: "./../Images/ContentPages/AppManagerPage/start_highlight.png"
                onClicked: root.continueTask()
            }
            Image { source: "./../Images/ContentPages/Common/operation_bar_padding.png" }
            OperationButton {
                objectName: "pauseButton"
                width: 35
                height: 25
                highlightBg: "./../Images/ContentPages/Common/operation_bar_highlight.png"
                normalFg: "./../Images/ContentPages/AppManagerPage/pause_normal.png"
                hoverFg: "./../Images/ContentPages/AppManagerPage/pause_hover.png"
                highlightFg: "./../Images/ContentPages/AppManagerPage/pause_highlight.png"
                onClicked: root.pauseTask()
            }
            Image { source: "./../Images/ContentPages/Common/operation_bar_padding.png" }
            OperationButton {
                objectName: "deleteButton"
                width: 35
                height: 25
                highlightBg: "./../Images/ContentPages/Common/operation_bar_highlight.png"
                normalFg: "./../Images/ContentPages/AppManagerPage/delete_normal.png"
                hoverFg: "./../Images/ContentPages/AppManagerPage/delete_hover.png"
                highlightFg: "./../Images/ContentPages/AppManagerPage/delete_highlight.png"
                onClicked: root.removeTask()
            }
            Image { source: "./../Images/ContentPages/Common/operation_bar_padding.png" }
            OperationButton {
                objectName: "folderButton"
                width: 35
                height: 25
                highlightBg: "./../Images/ContentPages/Common/operation_bar_highlight.png"
                normalFg: "./../Images/ContentPages/AppManagerPage/folder_normal.png"
                hoverFg: "./../Images/ContentPages/AppManagerPage/folder_hover.png"
                highlightFg: "./../Images/ContentPages/AppManagerPage/folder_highlight.png"
                onClicked: root.openFolder()
            }
            Image { source: "./../Images/ContentPages/Common/operation_bar_padding.png" }
        }
    }

    // Column titles
    Image {
        id: titleBar
        anchors.top: toolBar.bottom
        width: parent.width
        height: 31
        source: "./../Images/ContentPages/AppManagerPage/title_item_bg.png"
        fillMode: Image.Tile

        Row {
            height: parent.height
            ListViewTitleItem { width: 185; height: parent.height; itemName: "应用名"; itemFont: root.boxFont }
            Image { anchors.verticalCenter: parent.verticalCenter; source: "./../Images/ContentPages/Common/operation_bar_padding.png" }
            ListViewTitleItem { width: 60; height: parent.height; itemName: "类型"; itemFont: root.boxFont }
            Image { anchors.verticalCenter: parent.verticalCenter; source: "./../Images/ContentPages/Common/operation_bar_padding.png" }
            ListViewTitleItem { width: 170; height: parent.height; itemName: "进度"; itemFont: root.boxFont }
            Image { anchors.verticalCenter: parent.verticalCenter; source: "./../Images/ContentPages/Common/operation_bar_padding.png" }
            ListViewTitleItem { width: titleBar.width - x; height: parent.height; itemName: "操作"; itemFont: root.boxFont }
        }
    }

    FlickBox {
        id: listBox
        list: listView
        anchors.top: titleBar.bottom
        anchors.bottom: parent.bottom
        width: parent.width

        ListView {
            id: listView
            objectName: "downloadingList"
            width: parent.width
            height: listBox.viewHeight
            clip: true
            boundsBehavior: Flickable.StopAtBounds
            maximumFlickVelocity: 30000

            delegate: Rectangle {
                id: row
                required property int index
                required property var model
                width: ListView.view.width
                height: 65
                color: model.isSelected ? "#FFDCB8" : (index % 2 === 0 ? "#F7F7F7" : "#EFEFEF")

                Rectangle {
                    width: parent.width
                    height: 1
                    color: "#DFDFDF"
                }
                DownloadingItem {
                    objectName: "downloadingRow" + row.index
                    y: 1
                    width: parent.width
                    height: parent.height - 1
                    itemIndex: row.index
                    itemStatus: row.model.status
                    itemAppName: row.model.name
                    itemAppSize: row.model.appSize
                    itemAppIcon: row.model.appIcon
                    itemAppCategory: row.model.appCategory
                    progress: row.model.appProgress
                    leftTime: row.model.downloadLeftTime
                    speed: row.model.downloadSpeed
                    itemFont: root.boxFont
                    itemSelected: row.model.isSelected
                    onClicked: (modifiers) => {
                        Rows.clickRow(downloadingTasksModel, row.index, row.model.isSelected, modifiers, function () {
                            root.selectAll(false)
                        })
                        root.mirrorSelectAll()
                    }
                }
            }
        }
    }
}
