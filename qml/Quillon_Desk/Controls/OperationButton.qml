import QtQuick

// Icon button of the operation bars: an icon per look (0 normal, 1 hovered, 2 pressed) and a
// background shown while pressed. Disabled buttons fade and return to look 0.
Item {
    id: root
    width: 38
    height: 25

    signal clicked()

    property int buttonStatus: 0
    property alias highlightBg: background.source
    property alias normalFg: normalIcon.source
    property alias hoverFg: hoverIcon.source
    property alias highlightFg: highlightIcon.source

    onEnabledChanged: if (!enabled) buttonStatus = 0
    opacity: enabled ? 1 : 0.4

    Image { id: background; objectName: "operationBackground"; anchors.fill: parent; visible: root.buttonStatus === 2 }
    Image { id: normalIcon; anchors.centerIn: parent; visible: root.buttonStatus === 0 }
    Image { id: hoverIcon; anchors.centerIn: parent; visible: root.buttonStatus === 1 }
    Image { id: highlightIcon; anchors.centerIn: parent; visible: root.buttonStatus === 2 }

    MouseArea {
        anchors.fill: parent
        hoverEnabled: true
        onEntered: root.buttonStatus = 1
        onExited: root.buttonStatus = 0
        onPressed: root.buttonStatus = 2
        onCanceled: root.buttonStatus = 0
        onReleased: {
            root.buttonStatus = 0
            root.clicked()
        }
    }
}
