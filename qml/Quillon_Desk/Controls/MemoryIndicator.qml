import QtQuick

// The device's capacity bar: apps, photos and the rest, each as a share of the width. Each bar
// keeps to the width the ones before it left, so odd figures never draw outside the frame.
Item {
    id: indicator

    property int appsPercent: 20
    property int photosPercent: 20
    property int othersPercent: 60

    width: 655
    height: 28

    function barWidth(percent, used) {
        var w = Math.floor(percent * indicator.width / 100)
        return Math.max(0, Math.min(w, indicator.width - used))
    }

    Row {
        y: 2
        height: parent.height - 4
        Rectangle {
            id: appsBar
            objectName: "appsBar"
            height: parent.height
            width: indicator.barWidth(indicator.appsPercent, 0)
            color: "#89D700"
        }
        Rectangle {
            id: photosBar
            objectName: "photosBar"
            height: parent.height
            width: indicator.barWidth(indicator.photosPercent, appsBar.width)
            color: "#FF8F2C"
        }
        Rectangle {
            objectName: "othersBar"
            height: parent.height
            width: indicator.barWidth(indicator.othersPercent, appsBar.width + photosBar.width)
            color: "#F0F300"
        }
    }

    Image {
        id: frameLeft
        anchors { left: parent.left; top: parent.top }
        source: "./../Images/ContentPages/ConnectedPage/memory_indicator_bg_l.png"
    }
    Image {
        id: frameRight
        anchors { right: parent.right; top: parent.top }
        source: "./../Images/ContentPages/ConnectedPage/memory_indicator_bg_r.png"
    }
    Image {
        anchors { left: frameLeft.right; right: frameRight.left; top: parent.top }
        source: "./../Images/ContentPages/ConnectedPage/memory_indicator_bg_m.png"
    }
}
