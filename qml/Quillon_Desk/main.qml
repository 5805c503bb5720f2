import QtQuick
import "./Scripts/common.js" as Common

Item {
    id: main
    width: 960
    height: 600

    property string customFont: window.fontFamily
    property bool isDeviceConnected: mobileDeviceManager.isDevConnected

    // The store page took a press or the focus: it lies over the view, out of the popups' reach.
    function closePopups() {
        menuBar.closePopups()
    }

    // readState: devInfo's; a device not read yet has no name to show.
    function statusText(connected, name, readState) {
        if (!connected)
            return qsTr("设备未连接")
        if (readState === Common.kNotPaired)
            return qsTr("设备未信任此电脑")
        if (readState === 0 && name === "")
            return qsTr("设备已连接，正在读取…")
        return name + " " + qsTr("已连接")
    }

    MenuBar {
        id: menuBar
        objectName: "menuBar"
        anchors { left: parent.left; right: parent.right; top: parent.top }
        height: 38
        background: "./Images/MenuBar/menu_bar_background.png"
        icon: "./Images/MenuBar/logo.png"
        menuFont: main.customFont
    }

    TitleBar {
        id: titleBar
        objectName: "titleBar"
        anchors { left: parent.left; right: parent.right; top: menuBar.bottom }
        height: 54
        background: "./Images/TitleBar/background.png"
        titleFont: main.customFont
        onCurTabIndexChanged: contentContainer.curPage = curTabIndex
        onSearchAccepted: (url) => contentContainer.openSearchPage(url)
    }

    ContentContainer {
        id: contentContainer
        objectName: "contentContainer"
        anchors { left: parent.left; right: parent.right; top: titleBar.bottom }
        height: main.height - 38 - 54 - 31
        containerFont: main.customFont
        isDeviceConnected: main.isDeviceConnected
        onPageChanged: titleBar.curTabIndex = 1
    }

    StatusBar {
        id: statusBar
        objectName: "statusBar"
        anchors { left: parent.left; right: parent.right; bottom: parent.bottom }
        height: 31
        background: "./Images/StatusBar/status_bar_background.png"
        statusFont: main.customFont
        statusInfo: main.statusText(main.isDeviceConnected, devInfo.devName, devInfo.readState)
    }
}
