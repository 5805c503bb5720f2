import QtQuick

// The lists' select-all button. A click by the user flips toggle and emits userToggled; the
// owner may set toggle itself to mirror the rows, which changes only the look.
Item {
    id: root
    width: 50
    height: 25

    signal userToggled(bool toggle)

    property bool toggle: false
    property alias highlightBg: background.source

    onEnabledChanged: if (!enabled) toggle = false

    Image {
        id: background
        objectName: "toggleBackground"
        anchors.fill: parent
        visible: root.toggle
    }

    Text {
        id: label
        objectName: "toggleLabel"
        anchors.centerIn: parent
        text: "全选"
        textFormat: Text.PlainText
        font.pixelSize: 12
        font.weight: Font.DemiBold
        color: root.toggle ? "white" : (mouseArea.containsMouse ? "#E78B4C" : "#767676")
        opacity: root.enabled ? 1 : 0.5
    }

    MouseArea {
        id: mouseArea
        anchors.fill: parent
        hoverEnabled: true
        onClicked: {
            root.toggle = !root.toggle
            root.userToggled(root.toggle)
        }
    }
}
