import QtQuick
import "./Controls"
import "./Scripts/common.js" as Common

// The batch installer: the packages of the install list with the selected one's details, one
// button that installs them all, a progress pill per package while the device takes them, and
// a countdown that closes the window after the last one.
Installer {
    id: installer
    width: 530
    height: 375

    readonly property int packageCount: ipaInstallInfoModel.installingIPACount
    readonly property int selectedRow: batchingInstallAppListView.curIndex

    // "类别：" with the package's category: games, other software, or nothing when unknown.
    function categoryText(category) {
        var value = category === undefined || category === null ? "" : String(category)
        if (value === "")
            return "类别："
        return "类别：" + (value === "Games" || value === "游戏" ? "游戏" : "软件")
    }

    function firmwareText(minimumOS) {
        var value = minimumOS === undefined || minimumOS === null ? "" : String(minimumOS)
        return "固件需求: " + (value === "" ? "" : "iOS " + value + " 或更高")
    }

    // Every way out empties the install list before the window goes.
    function closeInstaller() {
        ipaInstallInfoModel.clear()
        batchingInstallAppListView.curIndex = 0
        Qt.quit()
    }

    // Top strip: title and close button.
    Item {
        id: topStrip
        x: 10
        y: 10
        width: parent.width - 20
        height: 20

        Text {
            x: 10
            anchors.verticalCenter: parent.verticalCenter
            text: "Quillonfor iOS安装器"
            color: "gray"
            font.family: installer.customFont
            font.pixelSize: 13
        }
    }
    MenuButton {
        objectName: "closeButton"
        width: 34
        height: 18
        anchors.right: parent.right
        anchors.rightMargin: 10
        y: topStrip.y - 2
        background: Qt.resolvedUrl("./Images/SettingDialog/close_bg_normal.png")
        backgroundHover: Qt.resolvedUrl("./Images/SettingDialog/close_bg_hover.png")
        backgroundHighlight: Qt.resolvedUrl("./Images/SettingDialog/close_bg_highlight.png")
        foreground: Qt.resolvedUrl("./Images/SettingDialog/close.png")
        onClicked: installer.closeInstaller()
    }

    // Middle area: the selected package's details at the left, the list at the right.
    Item {
        id: middleArea
        anchors.top: topStrip.bottom
        anchors.left: parent.left
        anchors.leftMargin: 10
        anchors.right: parent.right
        anchors.rightMargin: 10
        height: 270

        Item {
            id: details
            x: 20
            width: 200
            height: parent.height

            readonly property bool hasPackage: installer.packageCount > 0
            readonly property int row: installer.selectedRow

            Item {
                id: iconArea
                width: 117
                height: 117

                Image {
                    objectName: "packageIcon"
                    anchors.fill: parent
                    smooth: true
                    asynchronous: false
                    source: details.hasPackage ? ipaInstallInfoModel.getIpaIcon(details.row) : ""
                }
                Image {
                    anchors.fill: parent
                    visible: details.hasPackage
                    source: "./Images/icon_mask.png"
                }
            }
            Text {
                id: nameText
                objectName: "packageName"
                anchors.top: iconArea.bottom
                anchors.topMargin: 10
                width: 115
                elide: Text.ElideRight
                textFormat: Text.PlainText
                text: details.hasPackage ? ipaInstallInfoModel.getIpaName(details.row) : ""
                color: "#333333"
                font.family: installer.customFont
                font.pixelSize: 20
            }
            Column {
                anchors.top: nameText.bottom
                anchors.topMargin: 10
                width: parent.width
                spacing: 5

                Text {
                    objectName: "packageSize"
                    textFormat: Text.PlainText
                    text: details.hasPackage ? Common.installerSizeText(ipaInstallInfoModel.getIpaSize(details.row)) : ""
                    color: "#767676"
                    font.family: installer.customFont
                    font.pixelSize: 12
                    lineHeightMode: Text.FixedHeight
                    lineHeight: 16
                }
                Text {
                    objectName: "packageVersion"
                    width: parent.width
                    elide: Text.ElideRight
                    textFormat: Text.PlainText
                    text: details.hasPackage ? "版本：" + ipaInstallInfoModel.getIpaVersion(details.row) : ""
                    color: "#767676"
                    font.family: installer.customFont
                    font.pixelSize: 12
                    lineHeightMode: Text.FixedHeight
                    lineHeight: 16
                }
                Text {
                    objectName: "packageCategory"
                    textFormat: Text.PlainText
                    text: details.hasPackage ? installer.categoryText(ipaInstallInfoModel.getIpaCategory(details.row)) : ""
                    color: "#767676"
                    font.family: installer.customFont
                    font.pixelSize: 12
                    lineHeightMode: Text.FixedHeight
                    lineHeight: 16
                }
                Text {
                    objectName: "packageFirmware"
                    width: parent.width
                    elide: Text.ElideRight
                    textFormat: Text.PlainText
                    text: details.hasPackage ? installer.firmwareText(ipaInstallInfoModel.getIpaMiniOS(details.row)) : ""
                    color: "#767676"
                    font.family: installer.customFont
                    font.pixelSize: 12
                    lineHeightMode: Text.FixedHeight
                    lineHeight: 16
                }
                Text {
                    objectName: "packageDevices"
                    width: parent.width
                    elide: Text.ElideRight
                    textFormat: Text.PlainText
                    text: details.hasPackage ? "支持设备：" + ipaInstallInfoModel.getIpaSupportPlatform(details.row) : ""
                    color: "#767676"
                    font.family: installer.customFont
                    font.pixelSize: 12
                    lineHeightMode: Text.FixedHeight
                    lineHeight: 16
                }
            }
        }

        Item {
            id: listPart
            anchors.left: details.right
            anchors.leftMargin: 10
            anchors.right: parent.right
            anchors.rightMargin: 20
            height: parent.height

            Text {
                id: countText
                objectName: "packageCount"
                text: "您选中了" + installer.packageCount + "个IPA"
                color: "#582100"
                font.family: installer.customFont
                font.pixelSize: 16
            }
            Image {
                id: listBackground
                anchors.top: countText.bottom
                anchors.topMargin: 5
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.bottom: parent.bottom
                source: "./Images/Installer/batching_install_bg.png"

                Item {
                    id: listHeader
                    width: parent.width
                    height: 32

                    Text {
                        x: 30
                        anchors.verticalCenter: parent.verticalCenter
                        text: "应用名"
                        color: "#76513B"
                        font.family: installer.customFont
                        font.pixelSize: 13
                    }
                    Text {
                        x: parent.width - 85
                        anchors.verticalCenter: parent.verticalCenter
                        text: "状态"
                        color: "#76513B"
                        font.family: installer.customFont
                        font.pixelSize: 13
                    }
                }

                ListView {
                    id: batchingInstallAppListView
                    objectName: "packageList"
                    anchors.top: listHeader.bottom
                    anchors.left: parent.left
                    anchors.right: listScrollBar.left
                    anchors.bottom: parent.bottom
                    anchors.bottomMargin: 2
                    clip: true
                    interactive: false
                    model: ipaInstallInfoModel

                    property int curIndex: 0

                    delegate: Rectangle {
                        id: row
                        required property int index
                        required property string ipaName
                        required property int ipaStatus
                        objectName: "packageRow" + index
                        width: ListView.view.width
                        height: 30
                        color: batchingInstallAppListView.curIndex === index ? "#F6E9E3" : "white"

                        Text {
                            x: 30
                            anchors.verticalCenter: parent.verticalCenter
                            width: 115
                            elide: Text.ElideRight
                            textFormat: Text.PlainText
                            text: row.ipaName
                            color: "#582100"
                            font.family: installer.customFont
                            font.pixelSize: 13
                        }
                        Image {
                            objectName: "installedMark"
                            anchors.right: statusText.left
                            anchors.rightMargin: 3
                            anchors.verticalCenter: parent.verticalCenter
                            visible: row.ipaStatus === 3
                            source: "./Images/Installer/installed.png"
                        }
                        Text {
                            id: statusText
                            objectName: "packageStatus"
                            x: parent.width - 85
                            anchors.verticalCenter: parent.verticalCenter
                            textFormat: Text.PlainText
                            text: Common.installStatusText(row.ipaStatus)
                            color: "#767676"
                            font.family: installer.customFont
                            font.pixelSize: 13
                        }
                        MouseArea {
                            anchors.fill: parent
                            onClicked: batchingInstallAppListView.curIndex = row.index
                        }
                    }
                }
                ScrollBar {
                    id: listScrollBar
                    anchors.top: listHeader.bottom
                    anchors.bottom: parent.bottom
                    anchors.bottomMargin: 2
                    anchors.right: parent.right
                    anchors.rightMargin: 1
                    width: 15
                    scrollTarget: batchingInstallAppListView
                }
            }
        }
    }

    // Bottom area: the connection tip, the install button, the progress pills or the countdown.
    Item {
        id: bottomArea
        objectName: "bottomArea"
        anchors.top: middleArea.bottom
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 20

        // -1 before the install button, 0 while installing, 1 counting down.
        property int installStatus: -1
        readonly property bool connected: mobileDeviceManager.isDevConnected

        // Without a device the window never closes by itself: it keeps its packages and, once
        // a device is back, offers "安装" again, as its tip says. (A package cut off by the
        // device leaving has failed; the others wait.)
        function stopWithoutDevice() {
            timer.stop()
            timer.count = 5
            installStatus = -1
        }
        onConnectedChanged: {
            if (!connected && installStatus === 1)
                stopWithoutDevice()
        }

        // A package added during the countdown has joined the running batch: follow it again
        // rather than close the window on it. (The list only shrinks when it is cleared.)
        readonly property int listedCount: ipaInstallInfoModel.installingIPACount
        onListedCountChanged: {
            if (installStatus === 1 && listedCount > 0) {
                timer.stop()
                timer.count = 5
                installStatus = 0
            }
        }

        Text {
            objectName: "connectTip"
            anchors.centerIn: parent
            visible: !bottomArea.connected
            text: "连接设备后点击安装继续"
            color: "#CE3F13"
            font.family: window.fontFamily
            font.pixelSize: 22
        }

        BigButton {
            objectName: "installButton"
            anchors.centerIn: parent
            visible: bottomArea.connected && bottomArea.installStatus === -1
            buttonText: "安装"
            buttonFont: installer.customFont
            onClicked: {
                bottomArea.installStatus = 0
                ipaInstallInfoModel.startInstall()
            }
        }

        Item {
            id: installItem
            anchors.centerIn: parent
            width: 256
            height: 46
            visible: bottomArea.connected && bottomArea.installStatus === 0

            property int curIndex: ipaInstallInfoModel.curInstallIndex
            onCurIndexChanged: {
                if (curIndex >= 0) {
                    progressList.positionViewAtIndex(curIndex, ListView.Beginning)
                } else if (bottomArea.installStatus === 0) {
                    if (bottomArea.connected) {
                        bottomArea.installStatus = 1
                        timer.start()
                    } else {
                        bottomArea.stopWithoutDevice()
                    }
                }
            }

            ListView {
                id: progressList
                objectName: "progressList"
                anchors.fill: parent
                clip: true
                interactive: false
                model: ipaInstallInfoModel
                delegate: InstallerProgress {
                    required property int index
                    required property string ipaName
                    required property int ipaProgress
                    required property int ipaStatus
                    objectName: "progressPill" + index
                    width: ListView.view.width
                    height: 46
                    appName: ipaName
                    progress: ipaProgress
                    status: ipaStatus
                    itemFont: installer.customFont
                }
            }
        }

        // Beside the button: above it the text would run into the details column.
        Text {
            objectName: "countdownText"
            anchors.left: closeNowButton.right
            anchors.leftMargin: 12
            anchors.verticalCenter: closeNowButton.verticalCenter
            visible: bottomArea.installStatus === 1
            text: timer.count + "秒后自动关闭"
            color: "#767676"
            font.pixelSize: 14
        }
        BigButton {
            id: closeNowButton
            objectName: "closeNowButton"
            anchors.centerIn: parent
            visible: bottomArea.connected && bottomArea.installStatus === 1
            buttonText: "立即关闭"
            buttonFont: installer.customFont
            onClicked: installer.closeInstaller()
        }
    }

    Timer {
        id: timer
        objectName: "countdownTimer"
        interval: 1000
        repeat: true

        property int count: 5

        onTriggered: {
            count = count - 1
            if (count <= 0) {
                stop()
                installer.closeInstaller()
                count = 5
            }
        }
    }
}
