import QtQuick

// Image-skinned push button: a three-slice background per look (0 normal, 1 hovered,
// 2 pressed) and a centred label. clicked() comes on the release that follows a press.
Item {
    id: root
    width: 75
    height: 30

    signal clicked()

    property int itemStatus: 0
    property alias hoverEnable: mouseArea.hoverEnabled
    property alias buttonText: label.text
    property alias buttonFont: label.font.family
    property alias buttonTextSize: label.font.pixelSize
    property alias buttonTextColor: label.color

    property alias leftNormalBg: leftNormal.source
    property alias middleNormalBg: middleNormal.source
    property alias rightNormalBg: rightNormal.source
    property alias leftHoverBg: leftHover.source
    property alias middleHoverBg: middleHover.source
    property alias rightHoverBg: rightHover.source
    property alias leftHighlightBg: leftHighlight.source
    property alias middleHighlightBg: middleHighlight.source
    property alias rightHighlightBg: rightHighlight.source

    Item {
        objectName: "normalBackground"
        anchors.fill: parent
        visible: root.itemStatus === 0
        Image { id: leftNormal; height: parent.height; anchors.left: parent.left; anchors.verticalCenter: parent.verticalCenter; source: "./../Images/ContentPages/Common/button_background_l.png" }
        Image { id: rightNormal; height: parent.height; anchors.right: parent.right; anchors.verticalCenter: parent.verticalCenter; source: "./../Images/ContentPages/Common/button_background_r.png" }
        Image { id: middleNormal; height: parent.height; anchors.left: leftNormal.right; anchors.right: rightNormal.left; anchors.verticalCenter: parent.verticalCenter; fillMode: Image.TileHorizontally; source: "./../Images/ContentPages/Common/button_background_m.png" }
    }
    Item {
        objectName: "hoverBackground"
        anchors.fill: parent
        visible: root.itemStatus === 1
        Image { id: leftHover; height: parent.height; anchors.left: parent.left; anchors.verticalCenter: parent.verticalCenter; source: "./../Images/ContentPages/Common/button_hover_l.png" }
        Image { id: rightHover; height: parent.height; anchors.right: parent.right; anchors.verticalCenter: parent.verticalCenter; source: "./../Images/ContentPages/Common/button_hover_r.png" }
        Image { id: middleHover; height: parent.height; anchors.left: leftHover.right; anchors.right: rightHover.left; anchors.verticalCenter: parent.verticalCenter; fillMode: Image.TileHorizontally; source: "./../Images/ContentPages/Common/button_hover_m.png" }
    }
    Item {
        objectName: "highlightBackground"
        anchors.fill: parent
        visible: root.itemStatus === 2
        Image { id: leftHighlight; height: parent.height; anchors.left: parent.left; anchors.verticalCenter: parent.verticalCenter; source: "./../Images/ContentPages/Common/button_highlight_l.png" }
        Image { id: rightHighlight; height: parent.height; anchors.right: parent.right; anchors.verticalCenter: parent.verticalCenter; source: "./../Images/ContentPages/Common/button_highlight_r.png" }
        Image { id: middleHighlight; height: parent.height; anchors.left: leftHighlight.right; anchors.right: rightHighlight.left; anchors.verticalCenter: parent.verticalCenter; fillMode: Image.TileHorizontally; source: "./../Images/ContentPages/Common/button_highlight_m.png" }
    }

    Text {
        id: label
        objectName: "buttonLabel"
        anchors.centerIn: parent
        text: "刷新"
        textFormat: Text.PlainText
        color: "white"
        font.pixelSize: 14
    }

    MouseArea {
        id: mouseArea
        objectName: "buttonMouseArea"
        anchors.fill: parent
        hoverEnabled: true
        onEntered: root.itemStatus = 1
        onExited: root.itemStatus = 0
        onPressed: root.itemStatus = 2
        onCanceled: root.itemStatus = 0
        onReleased: {
            root.itemStatus = 0
            root.clicked()
        }
    }
}
