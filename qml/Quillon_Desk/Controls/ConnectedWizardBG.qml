import QtQuick

Item {
    id: wizardBg

    width: 620
    height: 365

    Image { id: lt; anchors { left: parent.left; top: parent.top } source: "./../Images/ContentPages/ConnectedPage/app_area_corner_lt.png" }
    Image { id: rt; anchors { right: parent.right; top: parent.top } source: "./../Images/ContentPages/ConnectedPage/app_area_corner_rt.png" }
    Image { id: lb; anchors { left: parent.left; bottom: parent.bottom } source: "./../Images/ContentPages/ConnectedPage/app_area_corner_lb.png" }
    Image { id: rb; anchors { right: parent.right; bottom: parent.bottom } source: "./../Images/ContentPages/ConnectedPage/app_area_corner_rb.png" }
    Image {
        id: top
        anchors { left: lt.right; right: rt.left; top: parent.top }
        source: "./../Images/ContentPages/ConnectedPage/app_area_edge_top.png"
    }
    Image {
        id: bottom
        anchors { left: lb.right; right: rb.left; bottom: parent.bottom }
        source: "./../Images/ContentPages/ConnectedPage/app_area_edge_bottom.png"
    }
    Image {
        id: left
        anchors { left: parent.left; top: lt.bottom; bottom: lb.top }
        source: "./../Images/ContentPages/ConnectedPage/app_area_edge_left.png"
    }
    Image {
        id: right
        anchors { right: parent.right; top: rt.bottom; bottom: rb.top }
        source: "./../Images/ContentPages/ConnectedPage/app_area_edge_right.png"
    }
    Image {
        anchors { left: left.right; right: right.left; top: top.bottom; bottom: bottom.top }
        source: "./../Images/ContentPages/ConnectedPage/app_area_bg.png"
    }

    Column {
        x: 4
        y: 40
        width: parent.width - 4 - 5
        Rectangle { width: parent.width; height: 1; color: "#D1D1D1" }
        Rectangle { width: parent.width; height: 1; color: "#FFFFFF" }
    }
}
