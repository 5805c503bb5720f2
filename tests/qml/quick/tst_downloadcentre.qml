import QtQuick
import QtTest
import "qrc:/qml/Quillon_Desk/Pages"

Item {
    id: root
    width: 960
    height: 600

    Component { id: pageComponent; DownloadCenterPage { width: 960; height: 477 } }

    TestCase {
        name: "DownloadCentre"
        when: windowShown

        property var page

        function find(item, name) {
            if (!item)
                return null
            if (item.objectName === name)
                return item
            for (var i = 0; i < item.children.length; ++i) {
                var found = find(item.children[i], name)
                if (found)
                    return found
            }
            return null
        }
        function child(from, name) {
            var found = find(from, name)
            verify(found !== null, "no item " + name)
            return found
        }
        function navigations() {
            return callLog.startingWith("Navigate(")
        }
        function margin() {
            var sum = 0
            for (const c of callLog.lines) {
                var m = /^adjustTopMargin\((-?\d+)\)$/.exec(c)
                if (m)
                    sum += Number(m[1])
            }
            return sum
        }

        function init() {
            webWidget.curCategory = "all"
            webWidget.progress = 100
            webWidget.enableBackward = false
            webWidget.enableForward = false
            callLog.clear()
        }

        function test_startsHiddenAndFollowsItsPage() {
            page = createTemporaryObject(pageComponent, root, { visible: false })
            compare(callLog.lines, ["changeVisible(false)"])
            page.visible = true
            page.visible = false
            compare(callLog.lines, ["changeVisible(false)", "changeVisible(true)", "changeVisible(false)"])
        }

        function test_categoryFollowsTheStore_data() {
            return [
                { tag: "software row", category: "soft.business", games: "collapsed", soft: "expanded", gameRow: -1, softRow: 1 },
                { tag: "software unknown", category: "soft.unknown", games: "collapsed", soft: "expanded", gameRow: -1, softRow: -1 },
                { tag: "soft and any character", category: "softX", games: "collapsed", soft: "expanded", gameRow: -1, softRow: -1 },
                { tag: "games row", category: "games.roleplayinggames", games: "expanded", soft: "collapsed", gameRow: 14, softRow: -1 },
                { tag: "games all", category: "games.all", games: "expanded", soft: "collapsed", gameRow: 0, softRow: -1 },
                { tag: "home", category: "all", games: "collapsed", soft: "collapsed", gameRow: -1, softRow: -1 },
                { tag: "no category", category: "", games: "collapsed", soft: "collapsed", gameRow: -1, softRow: -1 }
            ]
        }
        function test_categoryFollowsTheStore(data) {
            page = createTemporaryObject(pageComponent, root)
            var games = child(page, "gamesBox")
            var soft = child(page, "softwaresBox")
            // Start from the other group open with a row chosen.
            webWidget.curCategory = data.soft === "expanded" ? "games.dicegames" : "soft.news"
            webWidget.curCategory = data.category
            compare(games.state, data.games)
            compare(soft.state, data.soft)
            // The group that follows shows the row; with neither, both lose their choice.
            if (data.soft === "expanded")
                compare(soft.selectedIndex, data.softRow)
            if (data.games === "expanded")
                compare(games.selectedIndex, data.gameRow)
            if (data.soft === "collapsed" && data.games === "collapsed") {
                compare(soft.selectedIndex, -1)
                compare(games.selectedIndex, -1)
            }
        }

        function test_rowsOpenTheirCategoryAndExcludeTheOtherGroup() {
            page = createTemporaryObject(pageComponent, root)
            var games = child(page, "gamesBox")
            var soft = child(page, "softwaresBox")
            mouseClick(child(soft, "header"))
            compare(soft.state, "expanded")
            tryCompare(child(soft, "list"), "height", 20 * 30)
            mouseClick(child(soft, "row0"))
            mouseMove(child(soft, "row3"), 20, 10)
            compare(child(soft, "row3").state, "hovered")
            mouseClick(child(soft, "row3"), 20, 10)
            mouseMove(child(soft, "row4"), 20, 10)
            compare(soft.selectedIndex, 3)
            compare(child(soft, "row3").state, "selected")
            compare(child(soft, "row0").state, "normal")
            // Opening the games group closes the software group; a games row clears its choice.
            mouseClick(child(games, "header"))
            compare(games.state, "expanded")
            compare(soft.state, "collapsed")
            tryCompare(child(games, "list"), "height", 20 * 30)
            mouseClick(child(games, "row6"))
            compare(soft.selectedIndex, -1)
            compare(games.selectedIndex, 6)
            compare(navigations(), [
                "Navigate(" + window.storeWebBase + "/AppByCategory.aspx?subcategroy=soft&category=soft.all)",
                "Navigate(" + window.storeWebBase + "/AppByCategory.aspx?subcategroy=utilities&category=soft.utilities)",
                "Navigate(" + window.storeWebBase + "/AppByCategory.aspx?subcategroy=casinogames&category=games.casinogames)"
            ])
        }

        // A group's list height, its box's height, and where the software group starts.
        function checkGroups(games, soft, gamesOpen, softOpen) {
            compare(games.state, gamesOpen ? "expanded" : "collapsed")
            compare(soft.state, softOpen ? "expanded" : "collapsed")
            tryCompare(child(games, "list"), "height", gamesOpen ? 20 * 30 : 0)
            tryCompare(child(soft, "list"), "height", softOpen ? 20 * 30 : 0)
            tryCompare(child(games, "list"), "opacity", gamesOpen ? 1 : 0)
            tryCompare(child(soft, "list"), "opacity", softOpen ? 1 : 0)
            compare(games.height, 40 + (gamesOpen ? 20 * 30 : 0))
            tryCompare(soft, "y", games.y + games.height)
            tryCompare(child(games, "arrow"), "rotation", gamesOpen ? 0 : -90)
            tryCompare(child(soft, "arrow"), "rotation", softOpen ? 0 : -90)
        }

        // Every way a group opens and closes, each taken more than once.
        function test_groupsOpenAndCloseAgainAndAgain() {
            page = createTemporaryObject(pageComponent, root)
            var games = child(page, "gamesBox")
            var soft = child(page, "softwaresBox")
            checkGroups(games, soft, false, false)
            // The header, four times.
            for (var i = 0; i < 4; ++i) {
                mouseClick(child(games, "header"))
                checkGroups(games, soft, i % 2 === 0, false)
            }
            // The store's pages: a games row, a software row, back, forward, home; twice.
            for (var round = 0; round < 2; ++round) {
                webWidget.curCategory = "games.dicegames"
                checkGroups(games, soft, true, false)
                compare(games.selectedIndex, 7)
                webWidget.curCategory = "soft.utilities"
                checkGroups(games, soft, false, true)
                compare(soft.selectedIndex, 3)
                webWidget.curCategory = "games.dicegames"
                checkGroups(games, soft, true, false)
                webWidget.curCategory = "soft.utilities"
                checkGroups(games, soft, false, true)
                webWidget.curCategory = "all"
                checkGroups(games, soft, false, false)
            }
            // The software header, four times, with the games group closed meanwhile.
            for (i = 0; i < 4; ++i) {
                mouseClick(child(soft, "header"))
                checkGroups(games, soft, false, i % 2 === 0)
            }
        }

        function test_loadingBarKeepsTheMarginBalanced() {
            page = createTemporaryObject(pageComponent, root)
            var bar = child(page, "loadingBar")
            compare(margin(), 0)
            webWidget.progress = 50
            compare(margin(), 6)
            compare(child(bar, "loadingFill").width, bar.width / 2)
            page.visible = false
            compare(margin(), 0)
            webWidget.progress = 100
            compare(margin(), 0)
            webWidget.progress = 30
            compare(margin(), 0)
            page.visible = true
            compare(margin(), 6)
            webWidget.progress = 70
            compare(margin(), 6)
            webWidget.progress = 100
            compare(margin(), 0)
            // The stop button shows while loading, refresh otherwise.
            verify(child(page, "refreshButton").visible && !child(page, "stopButton").visible)
        }

        function test_toolBar() {
            page = createTemporaryObject(pageComponent, root)
            webWidget.progress = 40
            verify(child(page, "stopButton").visible && !child(page, "refreshButton").visible)
            mouseClick(child(page, "stopButton"))
            webWidget.progress = 100
            mouseClick(child(page, "refreshButton"))
            // Back and forward take no clicks until the history allows them.
            mouseClick(child(page, "backwardButton"))
            mouseClick(child(page, "forwardButton"))
            webWidget.enableBackward = true
            mouseClick(child(page, "backwardButton"))
            webWidget.enableForward = true
            mouseClick(child(page, "forwardButton"))
            mouseClick(child(page, "homeButton"))
            compare(callLog.lines.filter(c => c.indexOf("adjust") !== 0 && c.indexOf("changeVisible") !== 0),
                    ["Stop()", "Refresh()", "Backward()", "Forward()",
                     "Navigate(" + window.storeWebBase + "/index.aspx?category=all)"])
        }

        function test_openSearchPage() {
            page = createTemporaryObject(pageComponent, root)
            page.openSearchPage(window.storeWebBase + "/SearchResult.aspx?SearchKey=x&category=all")
            compare(navigations(), ["Navigate(" + window.storeWebBase + "/SearchResult.aspx?SearchKey=x&category=all)"])
        }
    }
}
