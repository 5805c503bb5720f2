import QtQuick
import "./../Scripts/common.js" as Common

Item {
    id: linkItem

    property string linkUrl: ""
    property alias linkName: label.text
    property alias linkFont: label.font.family
    property alias linkFontSize: label.font.pixelSize
    property string linkColor: "black"
    property string highlightLinkColor: "#ED6416"

    width: 200
    height: 20

    Text {
        id: label
        anchors.fill: parent
        verticalAlignment: Text.AlignVCenter
        elide: Text.ElideRight
        text: "linkName"
        textFormat: Text.PlainText
        color: linkItem.linkColor
    }

    MouseArea {
        anchors.fill: parent
        hoverEnabled: true
        onEntered: {
            label.color = linkItem.highlightLinkColor
            window.setCursorShape(1)
        }
        onExited: {
            label.color = Qt.binding(() => linkItem.linkColor)
            window.setCursorShape(0)
        }
        // Links may come from the store's feed: only web addresses are opened.
        onClicked: {
            Common.openWebUrl(linkItem.linkUrl)
        }
    }
}
