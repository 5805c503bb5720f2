import QtQuick

// An image button for the window bar. It fires on every release, also one outside the
// button, as the window buttons always have.
Item {
    id: menuButton

    signal clicked

    property var action
    property url background
    property url backgroundHighlight
    property url backgroundHover
    property url foreground

    state: "normal"

    Image {
        id: normalBg
        anchors.fill: parent
        source: menuButton.background
    }
    Image {
        id: highlightBg
        anchors.fill: parent
        source: menuButton.backgroundHighlight
        visible: false
    }
    Image {
        id: hoverBg
        anchors.fill: parent
        source: menuButton.backgroundHover
        visible: false
    }
    Image {
        anchors.centerIn: parent
        source: menuButton.foreground
    }

    MouseArea {
        anchors.fill: parent
        hoverEnabled: true
        onPressed: menuButton.state = "highlight"
        onReleased: {
            menuButton.state = "normal"
            if (menuButton.action)
                menuButton.action.trigger()
            menuButton.clicked()
        }
        onCanceled: menuButton.state = "normal"
        onExited: menuButton.state = "normal"
        onEntered: menuButton.state = "hover"
    }

    states: [
        State { name: "normal" },
        State {
            name: "highlight"
            PropertyChanges { target: normalBg; visible: false }
            PropertyChanges { target: highlightBg; visible: true }
        },
        State {
            name: "hover"
            PropertyChanges { target: normalBg; visible: false }
            PropertyChanges { target: hoverBg; visible: true }
        }
    ]
}
