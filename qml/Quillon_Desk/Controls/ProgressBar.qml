import QtQuick

// Percentage bar: the fill grows with progress up to 100; the label shows the number as given.
Item {
    id: root
    width: 135
    height: 11

    property int progress: 0
    property alias progressFont: label.font.family

    Image { id: trackLeft; anchors.left: parent.left; anchors.top: parent.top; source: "./../Images/ContentPages/AppManagerPage/progress_bar_bg_l.png" }
    Image { id: trackRight; anchors.right: parent.right; anchors.top: parent.top; source: "./../Images/ContentPages/AppManagerPage/progress_bar_bg_r.png" }
    Image { anchors.left: trackLeft.right; anchors.right: trackRight.left; anchors.top: parent.top; fillMode: Image.TileHorizontally; source: "./../Images/ContentPages/AppManagerPage/progress_bar_bg_m.png" }

    Item {
        objectName: "progressFill"
        anchors.fill: parent
        visible: root.progress > 0
        Image { id: fillLeft; anchors.left: parent.left; anchors.top: parent.top; source: "./../Images/ContentPages/AppManagerPage/progress_bar_l.png" }
        Image {
            id: fillMiddle
            objectName: "progressFillMiddle"
            anchors.left: fillLeft.right
            anchors.top: parent.top
            width: Math.max(0, Math.min(root.progress, 100)) / 100 * (root.width - fillLeft.sourceSize.width - fillRight.sourceSize.width)
            fillMode: Image.Stretch
            source: "./../Images/ContentPages/AppManagerPage/progress_bar_m.png"
        }
        Image { id: fillRight; anchors.left: fillMiddle.right; anchors.top: parent.top; source: "./../Images/ContentPages/AppManagerPage/progress_bar_r.png" }
    }

    Text {
        id: label
        objectName: "progressLabel"
        anchors.centerIn: parent
        anchors.verticalCenterOffset: -1
        text: root.progress + "%"
        textFormat: Text.PlainText
        color: "#582100"
        font.pixelSize: 12
    }
}
