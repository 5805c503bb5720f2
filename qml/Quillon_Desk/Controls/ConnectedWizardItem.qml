import QtQuick
import QtQml.XmlListModel
import "./feed.js" as Feed
import "./../Scripts/common.js" as Common

// The connected page's panel: recommended apps, the device's facts and help articles.
ConnectedWizardBG {
    id: wizard

    signal appDetailsClicked(string url)

    property int curTabIndex: 0
    property string itemFont: ""
    property var appModel
    readonly property alias helpFeed: helpModel

    // Feed items 6 to 23 fill the eighteen tiles.
    readonly property int firstItem: 6

    function getInfo(model, index, cate) {
        if (!model)
            return ""
        switch (cate) {
        case 0: return Feed.item(model, index, "icon")
        case 1: return Feed.item(model, index, "name")
        case 2: return Feed.item(model, index, "version")
        case 3: return Feed.item(model, index, "time")
        case 4: return Feed.item(model, index, "size")
        case 5: return Feed.item(model, index, "description")
        case 6: {
            var url = Feed.item(model, index, "downloadUrl")
            return url === "" ? "" : url + "&zezuz=omload"
        }
        case 7: return Feed.item(model, index, "appId")
        case 8: return Feed.item(model, index, "category")
        }
        return ""
    }

    function fact(value) {
        return devInfo.totalDiskSize > 0 ? value : Common.unreadText(devInfo.readState)
    }

    XmlListModel {
        id: helpModel
        objectName: "helpModel"
        source: window.storeApiBase + "/API/ZEZuzReview.aspx"
        query: "/Reviews/Review"
        XmlListModelRole { name: "url"; elementName: "URL" }
        XmlListModelRole { name: "title"; elementName: "Title" }
    }

    Row {
        x: 15
        spacing: 19
        Repeater {
            model: [qsTr("今日推荐"), qsTr("设备信息"), qsTr("使用帮助")]
            TitleTabAdv {
                required property int index
                required property string modelData
                objectName: "wizardTab" + index
                width: 85
                height: 40
                tabName: modelData
                tabFont: wizard.itemFont
                state: wizard.curTabIndex === index ? "selected" : "normal"
                onClicked: wizard.curTabIndex = index
            }
        }
    }

    // Recommended apps: three rows of six, the right two of each row open their tips leftwards.
    Grid {
        id: appGrid
        objectName: "appGrid"
        x: 10
        y: 42
        columns: 6
        spacing: 11
        visible: wizard.curTabIndex === 0

        Repeater {
            id: appTiles
            model: 18
            AppWidgetAdv {
                required property int index
                readonly property int item: index + wizard.firstItem
                objectName: "wizardTile" + index
                width: 90
                height: 100
                tipsIsLeft: index % 6 >= 4
                active: wizard.appModel !== undefined && wizard.appModel !== null
                        && item < Feed.count(wizard.appModel)
                appIcon: wizard.getInfo(wizard.appModel, item, 0)
                appName: wizard.getInfo(wizard.appModel, item, 1)
                appVersion: wizard.getInfo(wizard.appModel, item, 2)
                appTime: wizard.getInfo(wizard.appModel, item, 3)
                appSize: wizard.getInfo(wizard.appModel, item, 4)
                appDescription: wizard.getInfo(wizard.appModel, item, 5)
                appDownloadUrl: wizard.getInfo(wizard.appModel, item, 6)
                appID: wizard.getInfo(wizard.appModel, item, 7)
                appCategory: wizard.getInfo(wizard.appModel, item, 8)
                widgetFont: wizard.itemFont
                onAppDetailsClicked: (url) => wizard.appDetailsClicked(url)
            }
        }
    }

    Column {
        objectName: "deviceFacts"
        x: 30
        y: 40 + 20
        spacing: 10
        visible: wizard.curTabIndex === 1

        Repeater {
            model: [
                [qsTr("设备名: "), devInfo.devName],
                [qsTr("设备类型: "), devInfo.devModel],
                [qsTr("设备颜色: "), Common.colourText(devInfo.devModel, devInfo.devColor)],
                [qsTr("设备容量: "), Common.capacityClass(devInfo.totalDiskSize)],
                [qsTr("系统版本: "), devInfo.systemVersion],
                [qsTr("越狱状态: "), Common.jailbreakText(devInfo.isJailBreaked, devInfo.readState)],
                [qsTr("序列号: "), devInfo.serialsNumber],
                [qsTr("硬件型号: "), devInfo.hardwareModel],
                [qsTr("固件版本: "), devInfo.firmwareVersion]
            ]
            Text {
                required property int index
                required property var modelData
                objectName: "fact" + index
                // Inside the panel's frame, however long the device's texts are.
                width: wizard.width - 30 - 30
                elide: Text.ElideRight
                text: modelData[0] + wizard.fact(modelData[1])
                textFormat: Text.PlainText
                color: "#333333"
                font.family: wizard.itemFont
                font.pixelSize: 14
            }
        }
    }

    Column {
        objectName: "helpLinks"
        x: 30
        y: 40 + 20
        spacing: 5
        visible: wizard.curTabIndex === 2

        Repeater {
            model: [
                [qsTr("1.安装软件时提示错误，是怎么回事？"), "/news/view-34-5.html"],
                [qsTr("2.如何使用Tessaly安装和卸载IPA软件？"), "/news/view-34-6.html"],
                [qsTr("3.iPad充电充不进，怎么办？如何给iPad充电？"), "/news/view-34-7.html"],
                [qsTr("4.如何注册不绑定信用卡的Apple帐号？"), "/news/view-34-8.html"]
            ]
            LinkItem {
                required property int index
                required property var modelData
                objectName: "helpLink" + (index + 1)
                width: 400
                linkName: modelData[0]
                linkUrl: window.storeApiBase + modelData[1]
                linkFont: wizard.itemFont
                linkFontSize: 14
                linkColor: "black"
                highlightLinkColor: "#ED6416"
            }
        }
        Repeater {
            model: 6
            LinkItem {
                required property int index
                readonly property bool loaded: helpModel.status === XmlListModel.Ready && index < helpModel.count
                objectName: "helpLink" + (index + 5)
                width: 400
                linkName: (index + 5) + "." + (loaded ? Feed.item(helpModel, index, "title") : "LOADING...")
                linkUrl: loaded ? Feed.item(helpModel, index, "url") : ""
                linkFont: wizard.itemFont
                linkFontSize: 14
                linkColor: "black"
                highlightLinkColor: "#ED6416"
            }
        }
    }

    Button {
        objectName: "moreTutorials"
        anchors { right: parent.right; rightMargin: 20; bottom: parent.bottom; bottomMargin: 20 }
        visible: wizard.curTabIndex === 2
        buttonText: qsTr("更多教程")
        buttonFont: wizard.itemFont
        width: 90
        onClicked: Qt.openUrlExternally(window.storeApiBase + "/news/cate-7.html")
    }
}
