import QtQuick
import "listrows.js" as Rows

// The "已下载" list: the downloaded packages with their tool bar, column titles and rows.
Item {
    id: root
    width: 790
    height: 480

    property alias downloadedItemModel: listView.model
    property string boxFont: ""
    property int appCount: downloadedAppModel.appCount

    // Shows whether every row is selected; changes the button's look only.
    function mirrorSelectAll() {
        selectAllButton.toggle = downloadedAppModel.isSelectAll()
    }

    onAppCountChanged: mirrorSelectAll()

    function selectAll(toggle) {
        downloadedAppModel.selectAll(toggle)
    }

    function install() {
        if (mobileDeviceManager.isDevConnected)
            downloadedAppModel.install()
        else
            window.showMessageBox("安装", "设备未连接。请连接设备后安装！", 0)
    }

    // Without a device nothing installs, whatever waits in the install queue: the list itself
    // says that the device is missing.
    function refresh() {
        if (mobileDeviceManager.isDevConnected && ipaInstallInfoModel.hasAppInstalling())
            window.showMessageBox("刷新", "应用程序正在安装。请稍后刷新！", 0)
        else
            downloadedAppModel.refresh()
    }

    function deleteItem() {
        downloadedAppModel.deleteSelected()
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
                enabled: downloadedAppModel.appCount > 0
                highlightBg: "./../Images/ContentPages/Common/operation_bar_highlight.png"
                onUserToggled: (toggle) => root.selectAll(toggle)
            }
            Image { source: "./../Images/ContentPages/Common/operation_bar_padding.png" }
            OperationButton {
                objectName: "installButton"
                width: 35
                height: 25
                highlightBg: "./../Images/ContentPages/Common/operation_bar_highlight.png"
                normalFg: "./../Images/ContentPages/AppManagerPage/deploy_normal.png"
                hoverFg: "./../Images/ContentPages/AppManagerPage/deploy_hover.png"
                highlightFg: "./../Images/ContentPages/AppManagerPage/deploy_highlight.png"
                onClicked: root.install()
            }
            Image { source: "./../Images/ContentPages/Common/operation_bar_padding.png" }
            OperationButton {
                objectName: "refreshButton"
                width: 35
                height: 25
                highlightBg: "./../Images/ContentPages/Common/operation_bar_highlight.png"
                normalFg: "./../Images/ContentPages/AppManagerPage/refresh_normal.png"
                hoverFg: "./../Images/ContentPages/AppManagerPage/refresh_hover.png"
                highlightFg: "./../Images/ContentPages/AppManagerPage/refresh_highlight.png"
                onClicked: root.refresh()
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
                onClicked: root.deleteItem()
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
            ListViewTitleItem { width: 85; height: parent.height; itemName: "版本"; itemFont: root.boxFont }
            Image { anchors.verticalCenter: parent.verticalCenter; source: "./../Images/ContentPages/Common/operation_bar_padding.png" }
            ListViewTitleItem { width: 80; height: parent.height; itemName: "类型"; itemFont: root.boxFont }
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
            objectName: "downloadedList"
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
                DownloadedItem {
                    objectName: "downloadedRow" + row.index
                    y: 1
                    width: parent.width
                    height: parent.height - 1
                    itemIndex: row.index
                    itemStatus: row.model.status
                    itemAppName: row.model.name
                    itemAppSize: row.model.appSize
                    itemAppIcon: row.model.appIcon
                    itemAppCategory: row.model.category
                    itemAppVersion: row.model.appVersion
                    itemProgress: row.model.progress
                    itemFont: root.boxFont
                    itemSelected: row.model.isSelected
                    onClicked: (modifiers) => {
                        Rows.clickRow(downloadedAppModel, row.index, row.model.isSelected, modifiers, function () {
                            root.selectAll(false)
                        })
                        root.mirrorSelectAll()
                    }
                }
            }
        }
    }
}
