import QtQuick

Item {
    width: 320
    height: 125

    Image {
        id: titleLeft
        anchors { left: parent.left; top: parent.top }
        source: "./../Images/ContentPages/DisconnectPage/help_title_background_l.png"
    }
    Image {
        id: titleRight
        anchors { right: parent.right; top: parent.top }
        source: "./../Images/ContentPages/DisconnectPage/help_title_background_r.png"
    }
    Image {
        anchors { left: titleLeft.right; right: titleRight.left; top: parent.top }
        source: "./../Images/ContentPages/DisconnectPage/help_title_background_m.png"
    }
    Image {
        id: cornerLb
        anchors { left: parent.left; bottom: parent.bottom }
        source: "./../Images/ContentPages/ConnectedPage/app_area_corner_lb.png"
    }
    Image {
        id: cornerRb
        anchors { right: parent.right; bottom: parent.bottom }
        source: "./../Images/ContentPages/ConnectedPage/app_area_corner_rb.png"
    }
    Image {
        id: edgeLeft
        anchors { left: parent.left; top: titleLeft.bottom; bottom: cornerLb.top }
        source: "./../Images/ContentPages/ConnectedPage/app_area_edge_left.png"
    }
    Image {
        id: edgeRight
        anchors { right: parent.right; top: titleRight.bottom; bottom: cornerRb.top }
        source: "./../Images/ContentPages/ConnectedPage/app_area_edge_right.png"
    }
    Image {
        id: edgeBottom
        anchors { left: cornerLb.right; right: cornerRb.left; bottom: parent.bottom }
        source: "./../Images/ContentPages/ConnectedPage/app_area_edge_bottom.png"
    }
    Image {
        anchors { left: edgeLeft.right; right: edgeRight.left; top: titleLeft.bottom; bottom: edgeBottom.top }
        source: "./../Images/ContentPages/ConnectedPage/app_area_bg.png"
    }
}
