import QtQuick

// Image button with normal, pressed ("highlight") and hover backgrounds and a centred
// foreground; a release anywhere after a press triggers it.
Item {
    id: root
    width: 28
    height: 18

    signal clicked()

    property var action
    property alias background: normalBackground.source
    property alias backgroundHighlight: highlightBackground.source
    property alias backgroundHover: hoverBackground.source
    property alias foreground: foregroundImage.source

    state: "normal"
    states: [
        State { name: "normal" },
        State { name: "highlight" },
        State { name: "hover" }
    ]

    Image { id: normalBackground; anchors.fill: parent; visible: root.state === "normal" }
    Image { id: highlightBackground; anchors.fill: parent; visible: root.state === "highlight" }
    Image { id: hoverBackground; anchors.fill: parent; visible: root.state === "hover" }
    Image { id: foregroundImage; anchors.centerIn: parent }

    MouseArea {
        anchors.fill: parent
        hoverEnabled: true
        onEntered: root.state = "hover"
        onExited: root.state = "normal"
        onCanceled: root.state = "normal"
        onPressed: root.state = "highlight"
        onReleased: {
            root.state = "normal"
            if (root.action)
                root.action.trigger()
            root.clicked()
        }
    }
}
