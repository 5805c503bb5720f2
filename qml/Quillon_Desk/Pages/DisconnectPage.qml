import QtQuick
import "./../Controls"
import "./../Controls/feed.js" as Feed

ContentPage {
    id: disconnectPage

    signal appDetailsClicked(string url)

    // Set once the feed has been handed over; the tile row shows from then on.
    property bool loaded: false

    // Copies the first six feed items into the tiles; a shorter feed leaves the rest empty.
    function setRecommendedApps(model) {
        var n = Math.min(Feed.count(model), tiles.count)
        for (var i = 0; i < tiles.count; ++i) {
            var tile = tiles.itemAt(i)
            var has = i < n
            tile.appName = has ? Feed.item(model, i, "name") : ""
            tile.appIcon = has ? Feed.item(model, i, "icon") : ""
            tile.appDownloadUrl = has ? Feed.item(model, i, "downloadUrl") : ""
            tile.appID = has ? Feed.item(model, i, "appId") : ""
            tile.appCategory = has ? Feed.item(model, i, "category") : ""
            tile.active = has
        }
        loaded = true
    }

    Image {
        x: 135
        y: 35
        source: "./../Images/ContentPages/DisconnectPage/device.png"
    }

    Text {
        id: title
        anchors { right: parent.right; rightMargin: 95 }
        y: 85
        text: qsTr("尚未检测到有设备接入电脑")
        color: "#954112"
        font.family: disconnectPage.pageFont
        font.pixelSize: 36
        antialiasing: true
    }
    Text {
        anchors { right: parent.right; rightMargin: 95; top: title.bottom }
        text: qsTr("请使用USB数据线将设备与电脑相连")
        color: "#818181"
        font.family: disconnectPage.pageFont
        font.pixelSize: 24
        antialiasing: true
    }

    UserHelpPanel {
        objectName: "userHelpPanel"
        width: 317
        height: 122
        y: 185
        anchors { right: parent.right; rightMargin: 105 }
        itemFont: disconnectPage.pageFont
    }

    Text {
        x: 150
        anchors { bottom: parent.bottom; bottomMargin: 125 }
        text: qsTr("我们为您准备了很多精彩应用哦~~~赶快连接设备体验吧！")
        color: "#5E5E5E"
        font.family: disconnectPage.pageFont
        font.pixelSize: 17
        antialiasing: true
    }

    Row {
        objectName: "tileRow"
        x: 170
        anchors { bottom: parent.bottom; bottomMargin: 20 }
        spacing: 20
        visible: disconnectPage.loaded

        Repeater {
            id: tiles
            model: 6
            AppWidget {
                required property int index
                objectName: "disconnectTile" + index
                width: 90
                height: 100
                active: false
                widgetFont: disconnectPage.pageFont
                onAppDetailsClicked: (url) => disconnectPage.appDetailsClicked(url)
            }
        }
    }
}
