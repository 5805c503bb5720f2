import QtQuick

Rectangle {
    id: optionsItem

    signal itemClicked()

    property string itemFont: ""

    width: 130
    height: 100
    color: "#FFD8A6"
    border.color: "#666666"
    border.width: 1
    radius: 2

    function feedbackUrl() {
        var mac = userInfo ? userInfo.macAddress : ""
        var partners = userInfo ? userInfo.partners : ""
        return window.storeWebBase + "/UserFeedback.aspx?GUID=" + encodeURIComponent(mac)
                + "&Client=pc&Partners=" + encodeURIComponent(partners)
    }

    Column {
        y: 1
        width: parent.width

        OptionItem {
            objectName: "settingsEntry"
            x: 25
            width: parent.width - 26
            height: 24
            itemName: qsTr("设置")
            itemFont: optionsItem.itemFont
            onItemClicked: {
                window.showDialog((window.width - 589) / 2, (window.height - 472) / 2, 0)
                optionsItem.itemClicked()
            }
        }
        OptionItem {
            objectName: "feedbackEntry"
            x: 25
            width: parent.width - 26
            height: 24
            itemName: qsTr("意见反馈")
            itemFont: optionsItem.itemFont
            onItemClicked: {
                Qt.openUrlExternally(optionsItem.feedbackUrl())
                optionsItem.itemClicked()
            }
        }
        Rectangle { width: parent.width - 2; x: 1; height: 1; color: "#666666" }
        OptionItem {
            objectName: "helpEntry"
            x: 25
            width: parent.width - 26
            height: 24
            itemName: qsTr("帮助")
            itemFont: optionsItem.itemFont
            onItemClicked: {
                Qt.openUrlExternally(window.storeApiBase + "/news/view-34.html")
                optionsItem.itemClicked()
            }
        }
        Rectangle { width: parent.width - 2; x: 1; height: 1; color: "#666666" }
        OptionItem {
            objectName: "aboutEntry"
            x: 25
            width: parent.width - 26
            height: 24
            itemName: qsTr("关于")
            itemFont: optionsItem.itemFont
            onItemClicked: {
                window.showDialog((window.width - 589) / 2, (window.height - 200) / 2, 1)
                optionsItem.itemClicked()
            }
        }
    }
}
