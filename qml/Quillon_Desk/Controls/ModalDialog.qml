import QtQuick

// Covers the whole scene so that a click outside the popup it holds closes it.
Item {
    id: modalDialog

    signal modalClicked()

    default property alias content: holder.data

    anchors.fill: parent

    MouseArea {
        anchors.fill: parent
        onClicked: modalDialog.modalClicked()
    }

    Item {
        id: holder
        anchors.fill: parent
    }

    Component.onCompleted: {
        var top = modalDialog.parent
        while (top && top.parent)
            top = top.parent
        if (top && top !== modalDialog.parent)
            modalDialog.parent = top
    }
}
