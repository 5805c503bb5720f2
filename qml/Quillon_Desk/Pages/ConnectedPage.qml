import QtQuick
import "./../Controls"
import "./../Scripts/common.js" as Common

ContentPage {
    id: connectedPage

    signal appDetailsClicked(string url)

    // 0 3GS, 1/2 black/white phone, 3/4 pad, 5/6 pod.
    property int deviceType: 0

    height: 478

    function setRecommendedApps(model) {
        wizard.appModel = model
    }

    function getMemorySize(size) {
        return Common.memorySizeText(size, devInfo.readState)
    }

    function getDeviceMemorySize() {
        return Common.capacityClass(devInfo.totalDiskSize)
    }

    readonly property var pictures: [
        "./../Images/ContentPages/ConnectedPage/iphone3gs.png",
        "./../Images/ContentPages/ConnectedPage/black4s.png",
        "./../Images/ContentPages/ConnectedPage/white4s.png",
        "./../Images/ContentPages/ConnectedPage/blackpad.png",
        "./../Images/ContentPages/ConnectedPage/whitepad.png",
        "./../Images/ContentPages/ConnectedPage/blackpod.png",
        "./../Images/ContentPages/ConnectedPage/whitepod.png"
    ]

    Item {
        id: topArea
        anchors { left: parent.left; right: parent.right; top: parent.top; bottom: band.top }

        Item {
            id: contentArea
            width: 960
            height: 385
            anchors.centerIn: parent

            Item {
                id: deviceColumn
                width: 300
                height: parent.height

                Image {
                    objectName: "devicePicture"
                    anchors.centerIn: parent
                    source: connectedPage.pictures[Math.max(0, Math.min(6, connectedPage.deviceType))]
                }
                Text {
                    objectName: "deviceLine"
                    anchors { horizontalCenter: parent.horizontalCenter; bottom: parent.bottom; bottomMargin: 10 }
                    width: parent.width - 10
                    horizontalAlignment: Text.AlignHCenter
                    elide: Text.ElideRight
                    text: devInfo.readState === Common.kNotPaired ? qsTr("设备尚未信任此电脑")
                          : devInfo.devModel + " " + connectedPage.getDeviceMemorySize() + " "
                            + Common.jailbreakText(devInfo.isJailBreaked, devInfo.readState)
                    textFormat: Text.PlainText
                    color: "#777777"
                    font.family: connectedPage.pageFont
                    font.pixelSize: 14
                }
            }

            ConnectedWizardItem {
                id: wizard
                objectName: "wizard"
                width: 620
                height: 365
                anchors { left: deviceColumn.right; verticalCenter: parent.verticalCenter }
                itemFont: connectedPage.pageFont
                onAppDetailsClicked: (url) => connectedPage.appDetailsClicked(url)
            }
        }
    }

    Item {
        id: band
        objectName: "deviceBand"
        anchors { left: parent.left; right: parent.right; bottom: parent.bottom }
        height: 100

        Image {
            anchors.fill: parent
            source: "./../Images/ContentPages/ConnectedPage/device_info_bg.png"
            fillMode: Image.Tile
        }

        Text {
            x: 65
            anchors { bottom: parent.verticalCenter; bottomMargin: 15 }
            text: qsTr("容量")
            color: "white"
            font.family: connectedPage.pageFont
            font.pixelSize: 15
        }
        Text {
            objectName: "capacityText"
            x: 65
            anchors { top: parent.verticalCenter; topMargin: -10 }
            text: connectedPage.getMemorySize(devInfo.totalDiskSize)
            color: "white"
            font.family: connectedPage.pageFont
            font.pixelSize: 12
        }

        MemoryIndicator {
            id: indicator
            objectName: "memoryIndicator"
            x: 145
            width: band.width - 145 - 160
            anchors { bottom: parent.verticalCenter; bottomMargin: 10 }
            appsPercent: Common.usagePercent(devInfo.appUsage, devInfo.totalDiskSize)
            photosPercent: Common.usagePercent(devInfo.photoUsage, devInfo.totalDiskSize)
            othersPercent: Common.usagePercent(devInfo.otherUsage, devInfo.totalDiskSize)
        }

        Button {
            objectName: "refreshButton"
            anchors { left: indicator.right; leftMargin: 10; bottom: indicator.bottom }
            buttonFont: connectedPage.pageFont
            onClicked: window.refreshDevInfo()
        }

        Row {
            objectName: "legend"
            anchors { top: indicator.bottom; topMargin: 10; horizontalCenter: indicator.horizontalCenter }
            spacing: 20

            Repeater {
                model: [
                    [qsTr("应用"), devInfo.appUsage, "./../Images/ContentPages/ConnectedPage/apps_indicator_color.png"],
                    [qsTr("照片"), devInfo.photoUsage, "./../Images/ContentPages/ConnectedPage/photos_indicator_color.png"],
                    [qsTr("其他"), devInfo.otherUsage, "./../Images/ContentPages/ConnectedPage/others_indicator_color.png"],
                    [qsTr("可用空间"), devInfo.availableDiskSize, "./../Images/ContentPages/ConnectedPage/free_indicator_color.png"]
                ]
                Item {
                    id: legendItem
                    required property int index
                    required property var modelData
                    objectName: "legend" + index
                    width: 70
                    height: 35
                    Image { source: legendItem.modelData[2] }
                    Text {
                        id: legendLabel
                        x: 25
                        text: legendItem.modelData[0]
                        color: "white"
                        font.family: connectedPage.pageFont
                        font.pixelSize: 16
                    }
                    Text {
                        objectName: "legendSize"
                        x: 25
                        anchors.top: legendLabel.bottom
                        text: connectedPage.getMemorySize(legendItem.modelData[1])
                        color: "white"
                        font.family: connectedPage.pageFont
                        font.pixelSize: 12
                    }
                }
            }
        }
    }
}
