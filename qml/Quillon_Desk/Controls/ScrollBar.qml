import QtQuick
import "../Scripts/common.js" as Common

// Vertical scroll bar for a Flickable or ListView (scrollTarget): up and down buttons, a track
// 18 pixels in from both ends and a block that follows and moves the content. A button press
// moves the block 2 pixels; holding it moves 10 pixels every 50 ms.
Item {
    id: root
    width: 15

    property Flickable scrollTarget: null

    readonly property real trackTop: 18
    readonly property real trackHeight: Math.max(0, height - 2 * trackTop)
    readonly property real viewHeight: scrollTarget ? scrollTarget.height : 0
    readonly property real contentHeight: scrollTarget ? scrollTarget.contentHeight : 0
    readonly property real blockHeight: Common.scrollBlockHeight(trackHeight, viewHeight, contentHeight)
    property real blockY: 0
    property bool dragging: false
    property bool movingContent: false

    // The block follows the content (also after a change of the bar's or the view's height).
    function followContent() {
        if (!scrollTarget || dragging || movingContent)
            return
        blockY = Common.scrollBlockY(scrollTarget.contentY - scrollTarget.originY, viewHeight, contentHeight,
                                     trackHeight, blockHeight)
    }

    // The content follows the block.
    function moveBlock(delta) {
        blockY = Common.scrollMoveBlock(blockY, delta, trackHeight, blockHeight)
        if (!scrollTarget)
            return
        movingContent = true
        scrollTarget.contentY = scrollTarget.originY
                + Common.scrollContentY(blockY, trackHeight, blockHeight, viewHeight, contentHeight)
        movingContent = false
    }

    onHeightChanged: followContent()
    onBlockHeightChanged: {
        if (blockY + blockHeight > trackHeight)
            blockY = Math.max(0, trackHeight - blockHeight)
        followContent()
    }
    onScrollTargetChanged: followContent()

    Connections {
        target: root.scrollTarget
        function onContentYChanged() { root.followContent() }
        function onContentHeightChanged() {
            if (root.contentHeight <= root.viewHeight && root.scrollTarget.contentY !== root.scrollTarget.originY)
                root.scrollTarget.contentY = root.scrollTarget.originY
            root.followContent()
        }
        function onHeightChanged() { root.followContent() }
    }

    Timer {
        id: holdTimer
        objectName: "holdTimer"
        property real step: 0
        interval: 50
        repeat: true
        onTriggered: root.moveBlock(step)
    }

    Image {
        objectName: "trackBackground"
        anchors.top: upButton.bottom
        anchors.topMargin: -10
        anchors.bottom: downButton.top
        anchors.bottomMargin: -10
        anchors.left: parent.left
        fillMode: Image.TileVertically
        source: "./../Images/ContentPages/Common/slider_box_bg_m.png"
    }

    Item {
        id: upButton
        objectName: "scrollUpButton"
        anchors.top: parent.top
        anchors.left: parent.left
        width: upNormal.sourceSize.width
        height: upNormal.sourceSize.height
        property int look: 0
        Image { id: upNormal; visible: upButton.look === 0; source: "./../Images/ContentPages/Common/slider_up_normal.png" }
        Image { visible: upButton.look === 1; source: "./../Images/ContentPages/Common/slider_up_hover.png" }
        Image { visible: upButton.look === 2; source: "./../Images/ContentPages/Common/slider_up_highlight.png" }
        MouseArea {
            anchors.fill: parent
            hoverEnabled: true
            onEntered: upButton.look = 1
            onExited: upButton.look = 0
            onPressed: { upButton.look = 2; root.moveBlock(-2) }
            onPressAndHold: { holdTimer.step = -10; holdTimer.start() }
            onReleased: { upButton.look = 0; holdTimer.stop() }
            onCanceled: { upButton.look = 0; holdTimer.stop() }
        }
    }

    Item {
        id: downButton
        objectName: "scrollDownButton"
        anchors.bottom: parent.bottom
        anchors.left: parent.left
        width: downNormal.sourceSize.width
        height: downNormal.sourceSize.height
        property int look: 0
        Image { id: downNormal; visible: downButton.look === 0; source: "./../Images/ContentPages/Common/slider_down_normal.png" }
        Image { visible: downButton.look === 1; source: "./../Images/ContentPages/Common/slider_down_hover.png" }
        Image { visible: downButton.look === 2; source: "./../Images/ContentPages/Common/slider_down_highlight.png" }
        MouseArea {
            anchors.fill: parent
            hoverEnabled: true
            onEntered: downButton.look = 1
            onExited: downButton.look = 0
            onPressed: { downButton.look = 2; root.moveBlock(2) }
            onPressAndHold: { holdTimer.step = 10; holdTimer.start() }
            onReleased: { downButton.look = 0; holdTimer.stop() }
            onCanceled: { downButton.look = 0; holdTimer.stop() }
        }
    }

    Item {
        id: block
        objectName: "scrollBlock"
        x: 0
        y: root.trackTop + root.blockY
        width: root.width
        height: root.blockHeight
        property int look: blockMouse.pressed ? 2 : (blockMouse.containsMouse ? 1 : 0)

        Item {
            anchors.fill: parent
            visible: block.look === 0
            Image { id: normalTop; anchors.top: parent.top; width: parent.width; source: "./../Images/ContentPages/Common/slider_block_normal_t.png" }
            Image { id: normalBottom; anchors.bottom: parent.bottom; width: parent.width; source: "./../Images/ContentPages/Common/slider_block_normal_b.png" }
            Image { anchors.top: normalTop.bottom; anchors.bottom: normalBottom.top; width: parent.width; fillMode: Image.Stretch; source: "./../Images/ContentPages/Common/slider_block_normal_m.png" }
        }
        Item {
            anchors.fill: parent
            visible: block.look === 1
            Image { id: hoverTop; anchors.top: parent.top; width: parent.width; source: "./../Images/ContentPages/Common/slider_block_hover_t.png" }
            Image { id: hoverBottom; anchors.bottom: parent.bottom; width: parent.width; source: "./../Images/ContentPages/Common/slider_block_hover_b.png" }
            Image { anchors.top: hoverTop.bottom; anchors.bottom: hoverBottom.top; width: parent.width; fillMode: Image.Stretch; source: "./../Images/ContentPages/Common/slider_block_hover_m.png" }
        }
        Item {
            anchors.fill: parent
            visible: block.look === 2
            Image { id: highlightTop; anchors.top: parent.top; width: parent.width; source: "./../Images/ContentPages/Common/slider_block_highlight_t.png" }
            Image { id: highlightBottom; anchors.bottom: parent.bottom; width: parent.width; source: "./../Images/ContentPages/Common/slider_block_highlight_b.png" }
            Image { anchors.top: highlightTop.bottom; anchors.bottom: highlightBottom.top; width: parent.width; fillMode: Image.Stretch; source: "./../Images/ContentPages/Common/slider_block_highlight_m.png" }
        }

        MouseArea {
            id: blockMouse
            anchors.fill: parent
            hoverEnabled: true
            property real pressY: 0
            property real startY: 0
            onPressed: (mouse) => {
                pressY = mapToItem(root, mouse.x, mouse.y).y
                startY = root.blockY
                root.dragging = true
            }
            onPositionChanged: (mouse) => {
                if (!pressed)
                    return
                const y = mapToItem(root, mouse.x, mouse.y).y
                root.moveBlock(startY + (y - pressY) - root.blockY)
            }
            onReleased: root.dragging = false
            onCanceled: root.dragging = false
        }
    }
}
