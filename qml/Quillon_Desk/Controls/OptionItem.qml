import QtQuick

Rectangle {
    id: optionItem

    signal itemClicked()

    property string itemName: qsTr("设置")
    property string itemFont: ""
    property int itemFontSize: 15

    width: 80
    height: 20
    color: "white"

    Text {
        x: 5
        anchors.verticalCenter: parent.verticalCenter
        text: optionItem.itemName
        font.family: optionItem.itemFont
        font.pixelSize: optionItem.itemFontSize
    }

    MouseArea {
        anchors.fill: parent
        hoverEnabled: true
        onEntered: optionItem.color = "#E4CDBD"
        onPressed: optionItem.color = "#F4A57A"
        onReleased: {
            optionItem.color = "white"
            optionItem.itemClicked()
        }
        onCanceled: optionItem.color = "white"
        onExited: optionItem.color = "white"
    }
}
