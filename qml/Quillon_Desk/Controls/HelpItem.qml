import QtQuick

Item {
    id: helpItem

    property alias helpInfo: link.linkName
    property alias helpUrl: link.linkUrl
    property alias helpItemFont: link.linkFont

    width: 100
    height: 20

    LinkItem {
        id: link
        anchors.verticalCenter: parent.verticalCenter
        width: helpItem.width - icon.width
        linkColor: "#672F0F"
        highlightLinkColor: "#ED6416"
        linkFontSize: 14
    }
    Image {
        id: icon
        anchors { left: link.right; verticalCenter: parent.verticalCenter }
        source: "./../Images/ContentPages/DisconnectPage/help_item_icon.png"
    }
}
