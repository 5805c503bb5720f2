import QtQuick
import "./Controls"

Item {
    id: menuBar

    property string background: ""
    property string icon: ""
    property string menuFont: ""

    function closePopups() {
        optionsPopup.visible = false
    }

    Image {
        anchors.fill: parent
        source: menuBar.background
        fillMode: Image.Tile
    }

    Image {
        objectName: "logo"
        x: 20
        y: 5
        source: menuBar.icon
    }

    // Drags the frameless window; a double click maximises or restores it without swapping
    // the two window buttons, which follow their own clicks only.
    MouseArea {
        id: dragArea
        objectName: "dragArea"
        anchors.fill: parent
        property int pressX: 0
        property int pressY: 0
        property bool dragging: false
        onPressed: (mouse) => { pressX = mouse.x; pressY = mouse.y; dragging = true }
        onPositionChanged: (mouse) => {
            if (dragging)
                window.moveWindow(mouse.x - pressX, mouse.y - pressY)
        }
        onReleased: dragging = false
        onCanceled: dragging = false
        onDoubleClicked: {
            if (window.isWindowMax())
                window.normalWindow()
            else
                window.maxWindow()
        }
    }

    Row {
        anchors { top: parent.top; right: parent.right; rightMargin: 10 }

        MenuButton {
            id: optionsButton
            objectName: "optionsButton"
            width: 28; height: 18
            background: Qt.resolvedUrl("./Images/MenuBar/left_normal_background.png")
            backgroundHighlight: Qt.resolvedUrl("./Images/MenuBar/left_highlight_background.png")
            backgroundHover: Qt.resolvedUrl("./Images/MenuBar/left_hover_background.png")
            foreground: Qt.resolvedUrl("./Images/MenuBar/settings.png")
            onClicked: optionsPopup.visible = true
        }
        MenuButton {
            objectName: "minimizeButton"
            width: 29; height: 18
            background: Qt.resolvedUrl("./Images/MenuBar/middle_normal_background.png")
            backgroundHighlight: Qt.resolvedUrl("./Images/MenuBar/middle_highlight_background.png")
            backgroundHover: Qt.resolvedUrl("./Images/MenuBar/middle_hover_background.png")
            foreground: Qt.resolvedUrl("./Images/MenuBar/minimize.png")
            onClicked: window.showMinimized()
        }
        MenuButton {
            id: maximizeButton
            objectName: "maximizeButton"
            width: 29; height: 18
            background: Qt.resolvedUrl("./Images/MenuBar/middle_normal_background.png")
            backgroundHighlight: Qt.resolvedUrl("./Images/MenuBar/middle_highlight_background.png")
            backgroundHover: Qt.resolvedUrl("./Images/MenuBar/middle_hover_background.png")
            foreground: Qt.resolvedUrl("./Images/MenuBar/maximize.png")
            onClicked: {
                if (window.isWindowMax()) {
                    window.normalWindow()
                } else {
                    window.maxWindow()
                    visible = false
                }
            }
            onVisibleChanged: if (!visible) state = "normal"
        }
        MenuButton {
            id: restoreButton
            objectName: "restoreButton"
            width: 29; height: 18
            visible: !maximizeButton.visible
            background: Qt.resolvedUrl("./Images/MenuBar/middle_normal_background.png")
            backgroundHighlight: Qt.resolvedUrl("./Images/MenuBar/middle_highlight_background.png")
            backgroundHover: Qt.resolvedUrl("./Images/MenuBar/middle_hover_background.png")
            foreground: Qt.resolvedUrl("./Images/MenuBar/restore.png")
            onClicked: {
                if (window.isWindowMax()) {
                    window.normalWindow()
                    maximizeButton.visible = true
                } else {
                    window.maxWindow()
                }
            }
            onVisibleChanged: if (!visible) state = "normal"
        }
        MenuButton {
            objectName: "closeButton"
            width: 45; height: 18
            background: Qt.resolvedUrl("./Images/MenuBar/right_normal_background.png")
            backgroundHighlight: Qt.resolvedUrl("./Images/MenuBar/right_highlight_background.png")
            backgroundHover: Qt.resolvedUrl("./Images/MenuBar/right_hover_background.png")
            foreground: Qt.resolvedUrl("./Images/MenuBar/close.png")
            onClicked: {
                if (settings.isNotRemindCloseDialog)
                    Qt.quit()
                else
                    window.showDialog((window.width - 589) / 2, (window.height - 200) / 2, 2)
            }
        }
    }

    ModalDialog {
        id: optionsPopup
        objectName: "optionsPopup"
        visible: false
        onModalClicked: visible = false

        OptionsItem {
            objectName: "optionsItem"
            anchors { right: parent.right; rightMargin: 10; top: parent.top; topMargin: 20 }
            itemFont: menuBar.menuFont
            onItemClicked: optionsPopup.visible = false
        }
    }
}
