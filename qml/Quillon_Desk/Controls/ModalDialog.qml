import QtQuick

// Full-scene catcher behind a popup: it moves itself to the top of the scene, fills it, and
// reports a click anywhere outside its children.
Item {
    id: root
    anchors.fill: parent

    signal modalClicked()

    MouseArea {
        objectName: "modalCatcher"
        anchors.fill: parent
        onClicked: root.modalClicked()
    }

    Component.onCompleted: {
        var top = root.parent
        while (top && top.parent)
            top = top.parent
        if (top && top !== root.parent)
            root.parent = top
    }
}
