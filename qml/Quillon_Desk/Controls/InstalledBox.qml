import QtQuick
import "listrows.js" as Rows

// The "已安装" list: the apps on the attached device with their tool bar, column titles and rows.
Item {
    id: root
    width: 790
    height: 480

    property alias installedItemModel: listView.model
    property string boxFont: ""
    property int appCount: installedAppModel.appCount

    // Shows whether every row is selected; changes the button's look only.
    function mirrorSelectAll() {
        selectAllButton.toggle = installedAppModel.isSelectAll()
    }

    onAppCountChanged: mirrorSelectAll()

    function selectAll(toggle) {
        installedAppModel.selectAll(toggle)
    }

    function refresh() {
        if (selectAllButton.toggle) {
            selectAllButton.toggle = false
            root.selectAll(false)
        }
        if (!installedAppModel.isDataReady)
            window.showMessageBox("刷新", "应用程序正在刷新，请稍后点击！", 0)
        else
            installedAppModel.refresh()
    }

    function uninstall() {
        if (!installedAppModel.uninstall())
            window.showMessageBox("卸载", "请先选择需要卸载的应用程序！", 0)
        mirrorSelectAll()
    }

    function update() {
        if (!installedAppModel.update())
            window.showMessageBox("升级", "请先选择需要升级的应用程序！", 0)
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
                enabled: installedAppModel.appCount > 0
                highlightBg: "./../Images/ContentPages/Common/operation_bar_highlight.png"
                onUserToggled: (toggle) => root.selectAll(toggle)
            }
            Image { source: "./../Images/ContentPages/Common/operation_bar_padding.png" }
            OperationButton {
                objectName: "refreshButton"
                width: 35
                height: 25
                enabled: mobileDeviceManager.isDevConnected
                highlightBg: "./../Images/ContentPages/Common/operation_bar_highlight.png"
                normalFg: "./../Images/ContentPages/AppManagerPage/refresh_normal.png"
                hoverFg: "./../Images/ContentPages/AppManagerPage/refresh_hover.png"
                highlightFg: "./../Images/ContentPages/AppManagerPage/refresh_highlight.png"
                onClicked: {
                    if (!installedAppModel.refreshEnabled)
                        window.showMessageBox("刷新", "应用正在升级或卸载，请稍后刷新!", 0)
                    else
                        root.refresh()
                }
            }
            Image { source: "./../Images/ContentPages/Common/operation_bar_padding.png" }
            OperationButton {
                objectName: "updateButton"
                width: 35
                height: 25
                enabled: mobileDeviceManager.isDevConnected
                highlightBg: "./../Images/ContentPages/Common/operation_bar_highlight.png"
                normalFg: "./../Images/ContentPages/AppManagerPage/update_normal.png"
                hoverFg: "./../Images/ContentPages/AppManagerPage/update_hover.png"
                highlightFg: "./../Images/ContentPages/AppManagerPage/update_highlight.png"
                onClicked: root.update()
            }
            Image { source: "./../Images/ContentPages/Common/operation_bar_padding.png" }
            OperationButton {
                objectName: "deleteButton"
                width: 35
                height: 25
                enabled: mobileDeviceManager.isDevConnected
                highlightBg: "./../Images/ContentPages/Common/operation_bar_highlight.png"
                normalFg: "./../Images/ContentPages/AppManagerPage/delete_normal.png"
                hoverFg: "./../Images/ContentPages/AppManagerPage/delete_hover.png"
                highlightFg: "./../Images/ContentPages/AppManagerPage/delete_highlight.png"
                onClicked: root.uninstall()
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
            ListViewTitleItem { width: 145; height: parent.height; itemName: "版本"; itemFont: root.boxFont }
            Image { anchors.verticalCenter: parent.verticalCenter; source: "./../Images/ContentPages/Common/operation_bar_padding.png" }
            ListViewTitleItem { width: titleBar.width - x; height: parent.height; itemName: "状态"; itemFont: root.boxFont }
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
            objectName: "installedList"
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
                InstalledItem {
                    objectName: "installedRow" + row.index
                    y: 1
                    width: parent.width
                    height: parent.height - 1
                    itemIndex: row.index
                    itemStatus: row.model.status
                    itemAppName: row.model.name
                    itemAppSize: row.model.appSize
                    itemAppIcon: row.model.appIcon
                    itemCurAppVersion: row.model.appCurVer
                    itemLatestAppVersion: row.model.appLatestVer
                    itemUpdateStatus: row.model.updateStatus
                    itemUninstallStatus: row.model.uninstallStatus
                    itemFont: root.boxFont
                    itemSelected: row.model.isSelected
                    onClicked: (modifiers) => {
                        Rows.clickRow(installedAppModel, row.index, row.model.isSelected, modifiers, function () {
                            root.selectAll(false)
                        })
                        root.mirrorSelectAll()
                    }
                }
            }
        }
    }
}
