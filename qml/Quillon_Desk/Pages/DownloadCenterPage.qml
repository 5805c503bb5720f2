import QtQuick
import "./../Controls"
import "./../Controls/categories.js" as Categories

// The frame around the store browser: the category tree, the browser's tool bar and its
// loading bar. The browser itself is a widget laid over this page, shown only with it.
ContentPage {
    id: downloadCenterPage

    property string curCategory: webWidget.curCategory

    function openSearchPage(url) {
        webWidget.Navigate(url)
    }

    function rowOf(model, category) {
        for (var i = 0; i < model.count; ++i) {
            if (model.get(i).category === category)
                return i
        }
        return -1
    }

    function followCategory() {
        if (/soft./.test(curCategory)) {
            var row = rowOf(softwaresModel, curCategory)
            gamesBox.state = "collapsed"
            softwaresBox.state = "expanded"
            softwaresBox.selectedIndex = row
        } else if (/games./.test(curCategory)) {
            var gameRow = rowOf(gamesModel, curCategory)
            softwaresBox.state = "collapsed"
            gamesBox.state = "expanded"
            gamesBox.selectedIndex = gameRow
        } else {
            softwaresBox.state = "collapsed"
            gamesBox.state = "collapsed"
            softwaresBox.selectedIndex = -1
            gamesBox.selectedIndex = -1
        }
    }

    // The browser is a widget over the window: it shows only with this page. It is told once at
    // the start too, since it would otherwise cover the welcome page.
    property var browserShown
    function syncBrowser() {
        if (browserShown === visible)
            return
        browserShown = visible
        webWidget.changeVisible(visible)
    }

    onCurCategoryChanged: followCategory()
    onVisibleChanged: syncBrowser()
    Component.onCompleted: {
        for (const row of Categories.rows(Categories.softwareCategories, "softwares"))
            softwaresModel.append(row)
        for (const row of Categories.rows(Categories.gameCategories, "games"))
            gamesModel.append(row)
        syncBrowser()
        followCategory()
    }

    ListModel { id: softwaresModel; objectName: "softwaresModel" }
    ListModel { id: gamesModel; objectName: "gamesModel" }

    Rectangle {
        anchors.fill: parent
        color: "#ECECEC"
    }
    Rectangle {
        id: strip
        width: parent.width
        height: 3
        color: "#ECECEC"
    }

    FlickBox {
        id: tree
        objectName: "categoryTree"
        anchors { left: parent.left; top: strip.bottom; bottom: parent.bottom }
        width: 175

        CollapseBox {
            id: gamesBox
            objectName: "gamesBox"
            contentModel: gamesModel
            itemName: qsTr("游戏")
            boxFont: downloadCenterPage.pageFont
            onStateChanged: if (state === "expanded") softwaresBox.state = "collapsed"
            onItemSelected: softwaresBox.selectedIndex = -1
        }
        CollapseBox {
            id: softwaresBox
            objectName: "softwaresBox"
            contentModel: softwaresModel
            itemName: qsTr("软件")
            boxFont: downloadCenterPage.pageFont
            onStateChanged: if (state === "expanded") gamesBox.state = "collapsed"
            onItemSelected: gamesBox.selectedIndex = -1
        }
    }
    Image {
        anchors { left: tree.left; right: tree.right; top: tree.top }
        source: "./../Images/ContentPages/Common/hori_padding_line.png"
        fillMode: Image.TileHorizontally
    }

    Item {
        id: browserArea
        anchors { left: tree.right; right: parent.right; top: strip.bottom; bottom: parent.bottom }

        Item {
            id: toolBar
            objectName: "toolBar"
            width: parent.width
            height: 25

            Image {
                anchors.fill: parent
                source: "./../Images/ContentPages/Common/operation_bar_bg.png"
                fillMode: Image.Tile
            }

            Row {
                id: navigation
                height: parent.height
                Image { source: "./../Images/ContentPages/Common/operation_bar_padding.png" }
                OperationButton {
                    objectName: "homeButton"
                    width: 35; height: 25
                    highlightBg: "./../Images/ContentPages/Common/operation_bar_highlight.png"
                    normalFg: "./../Images/ContentPages/DownloadCenterPage/home_normal.png"
                    hoverFg: "./../Images/ContentPages/DownloadCenterPage/home_hover.png"
                    highlightFg: "./../Images/ContentPages/DownloadCenterPage/home_highlight.png"
                    onClicked: webWidget.Navigate(window.storeWebBase + "/index.aspx?category=all")
                }
                Image { source: "./../Images/ContentPages/Common/operation_bar_padding.png" }
                OperationButton {
                    objectName: "backwardButton"
                    width: 35; height: 25
                    enabled: webWidget.enableBackward
                    highlightBg: "./../Images/ContentPages/Common/operation_bar_highlight.png"
                    normalFg: "./../Images/ContentPages/DownloadCenterPage/backward_normal.png"
                    hoverFg: "./../Images/ContentPages/DownloadCenterPage/backward_hover.png"
                    highlightFg: "./../Images/ContentPages/DownloadCenterPage/backward_highlight.png"
                    onClicked: webWidget.Backward()
                }
                Image { source: "./../Images/ContentPages/Common/operation_bar_padding.png" }
                OperationButton {
                    objectName: "forwardButton"
                    width: 35; height: 25
                    enabled: webWidget.enableForward
                    highlightBg: "./../Images/ContentPages/Common/operation_bar_highlight.png"
                    normalFg: "./../Images/ContentPages/DownloadCenterPage/forward_normal.png"
                    hoverFg: "./../Images/ContentPages/DownloadCenterPage/forward_hover.png"
                    highlightFg: "./../Images/ContentPages/DownloadCenterPage/forward_highlight.png"
                    onClicked: webWidget.Forward()
                }
                Image { source: "./../Images/ContentPages/Common/operation_bar_padding.png" }
            }
            OperationButton {
                objectName: "refreshButton"
                anchors.left: navigation.right
                width: 35; height: 25
                visible: webWidget.progress === 100
                highlightBg: "./../Images/ContentPages/Common/operation_bar_highlight.png"
                normalFg: "./../Images/ContentPages/DownloadCenterPage/refresh_normal.png"
                hoverFg: "./../Images/ContentPages/DownloadCenterPage/refresh_hover.png"
                highlightFg: "./../Images/ContentPages/DownloadCenterPage/refresh_highlight.png"
                onClicked: webWidget.Refresh()
            }
            OperationButton {
                objectName: "stopButton"
                anchors.left: navigation.right
                width: 35; height: 25
                visible: webWidget.progress !== 100
                highlightBg: "./../Images/ContentPages/Common/operation_bar_highlight.png"
                normalFg: "./../Images/ContentPages/DownloadCenterPage/stop_normal.png"
                hoverFg: "./../Images/ContentPages/DownloadCenterPage/stop_hover.png"
                highlightFg: "./../Images/ContentPages/DownloadCenterPage/stop_highlight.png"
                onClicked: webWidget.Stop()
            }
        }

        // Shown while a page loads; the browser moves down by its height to uncover it.
        Item {
            id: loadingBar
            objectName: "loadingBar"
            anchors.top: toolBar.bottom
            width: parent.width
            height: 6
            visible: webWidget.progress !== 100
            // The margin moves only on a real change, whatever order the signals come in.
            property bool marginAdded: false
            function syncMargin() {
                if (visible === marginAdded)
                    return
                marginAdded = visible
                webWidget.adjustTopMargin(visible ? height : -height)
            }
            onVisibleChanged: syncMargin()
            Component.onCompleted: syncMargin()

            Image {
                anchors.fill: parent
                source: "./../Images/ContentPages/DownloadCenterPage/progressbar_bg.png"
                fillMode: Image.Tile
            }
            Image {
                objectName: "loadingFill"
                height: parent.height
                width: parent.width * Math.max(0, Math.min(100, webWidget.progress)) / 100
                source: "./../Images/ContentPages/DownloadCenterPage/progressbar.png"
                fillMode: Image.Tile
            }
        }
    }
}
