import QtQuick
import QtTest

// The main view's frame over the recording fakes: tabs and pages, search, the options menu,
// the window buttons, dragging and the grip, the status text, the device picture and the feed.
Item {
    id: root
    width: 960
    height: 600

    Component { id: mainComponent; Loader { source: "qrc:/qml/Quillon_Desk/main.qml" } }

    TestCase {
        name: "MainView"
        when: windowShown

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
        // The options popup climbs to the top of the scene, so search from there.
        function item(name) {
            var top = root
            while (top.parent)
                top = top.parent
            var found = find(top, name)
            verify(found !== null, "no item " + name)
            return found
        }
        function calls() {
            return callLog.lines.filter(l => l !== "isWindowMax()")
        }

        function init() {
            mobileDeviceManager.isDevConnected = false
            settings.isNotRemindCloseDialog = false
            devInfo.devName = "Ann's <b>phone</b>"
            devInfo.devModel = ""
            devInfo.devColor = ""
            webWidget.curCategory = "all"
            webWidget.progress = 100
            var view = createTemporaryObject(mainComponent, root)
            tryCompare(view, "status", Loader.Ready)
            if (window.isWindowMax())
                window.normalWindow()
            callLog.clear()
            urlRecorder.clear()
        }

        // The app manager page is made when its tab is first chosen and kept from then on.
        function test_appManagerMadeOnFirstShow() {
            var top = root
            while (top.parent)
                top = top.parent
            verify(find(top, "sideBox") === null)
            mouseClick(item("titleTab2"))
            var sideBox = item("sideBox")
            verify(sideBox.visible)
            for (var pass = 0; pass < 2; ++pass) {
                mouseClick(item("titleTab0"))
                verify(!item("appManagerPage").visible)
                compare(item("sideBox"), sideBox)
                mouseClick(item("titleTab2"))
                compare(item("sideBox"), sideBox)
                verify(sideBox.visible)
            }
        }

        // The download centre page is made when its tab is first chosen; until then the store
        // browser, a widget over the window, is kept hidden.
        function test_downloadCentreMadeOnFirstShow() {
            var top = root
            while (top.parent)
                top = top.parent
            verify(find(top, "categoryTree") === null)
            var fresh = createTemporaryObject(mainComponent, root)
            tryCompare(fresh, "status", Loader.Ready)
            compare(callLog.startingWith("changeVisible("), ["changeVisible(false)"])
            fresh.destroy()
            callLog.clear()
            mouseClick(item("titleTab1"))
            var tree = item("categoryTree")
            verify(tree.visible)
            for (var pass = 0; pass < 2; ++pass) {
                mouseClick(item("titleTab0"))
                verify(!item("downloadCenterPage").visible)
                mouseClick(item("titleTab1"))
                compare(item("categoryTree"), tree)
                verify(tree.visible)
            }
            compare(callLog.startingWith("changeVisible("),
                    ["changeVisible(true)", "changeVisible(false)", "changeVisible(true)", "changeVisible(false)",
                     "changeVisible(true)"])
        }

        function test_tabsSwitchPages() {
            var container = item("contentContainer")
            mouseClick(item("titleTab2"))
            compare(container.curPage, 2)
            verify(item("appManagerPage").visible)
            verify(!item("disconnectPage").visible)
            mouseClick(item("titleTab1"))
            compare(container.curPage, 1)
            verify(item("downloadCenterPage").visible)
            verify(!item("appManagerPage").visible)
            mouseClick(item("titleTab0"))
            verify(item("disconnectPage").visible)
            verify(!item("downloadCenterPage").visible)
            // A device attached while the download centre shows changes only the status.
            mouseClick(item("titleTab1"))
            mobileDeviceManager.isDevConnected = true
            verify(item("downloadCenterPage").visible)
            verify(!item("connectedPage").visible)
            mouseClick(item("titleTab0"))
            verify(item("connectedPage").visible)
            verify(!item("disconnectPage").visible)
        }

        function test_searchOpensTheDownloadCentre() {
            var input = item("searchInput")
            compare(input.text, "搜索")
            input.forceActiveFocus()
            compare(input.text, "")
            input.text = "a b/中"
            keyClick(Qt.Key_Return)
            compare(item("titleBar").curTabIndex, 1)
            compare(item("contentContainer").curPage, 1)
            compare(callLog.startingWith("Navigate("),
                    ["Navigate(" + window.storeWebBase + "/SearchResult.aspx?SearchKey=a%20b%2F%E4%B8%AD&category=all)"])
            // The prompt went for good; an empty search sends an empty key.
            input.focus = false
            input.text = ""
            input.forceActiveFocus()
            keyClick(Qt.Key_Return)
            compare(callLog.startingWith("Navigate(")[1],
                    "Navigate(" + window.storeWebBase + "/SearchResult.aspx?SearchKey=&category=all)")
            input.focus = false
            input.text = "搜索"
            input.forceActiveFocus()
            compare(input.text, "搜索")
            input.text = ""
            for (var i = 0; i < 60; ++i)
                keyClick(Qt.Key_A)
            compare(input.text.length, 50)
        }

        function test_detailsFromAWelcomePage() {
            item("disconnectPage").appDetailsClicked(window.storeWebBase + "/Detail.aspx?id=7&category=all")
            compare(item("titleBar").curTabIndex, 1)
            compare(item("contentContainer").curPage, 1)
            compare(callLog.startingWith("Navigate("), ["Navigate(" + window.storeWebBase + "/Detail.aspx?id=7&category=all)"])
        }

        function test_statusText() {
            var status = item("statusText")
            compare(status.text, "设备未连接")
            mobileDeviceManager.isDevConnected = true
            compare(status.text, "Ann's <b>phone</b> 已连接")
            compare(status.textFormat, Text.PlainText)
            devInfo.devName = "Bob"
            compare(status.text, "Bob 已连接")
            // A device arrived and not read yet: no name, being read.
            devInfo.devName = ""
            compare(status.text, "设备已连接，正在读取…")
            devInfo.readState = 1
            compare(status.text, " 已连接")
            // A device that refuses this computer: nothing is being read.
            devInfo.readState = 2
            compare(status.text, "设备未信任此电脑")
            mobileDeviceManager.isDevConnected = false
            compare(status.text, "设备未连接")
            devInfo.readState = 0
        }

        function test_optionsPopupClosesOnAnOutsideClick() {
            var popup = item("optionsPopup")
            verify(!popup.visible)
            mouseClick(item("optionsButton"))
            verify(popup.visible)
            mouseClick(root, 300, 400)
            verify(!popup.visible)
            compare(calls(), [])
            compare(urlRecorder.opened, [])
        }

        function test_optionsEntries_data() {
            return [
                { tag: "settings", entry: "settingsEntry", call: "showDialog(185,64,0)", url: "" },
                { tag: "feedback", entry: "feedbackEntry", call: "",
                  url: "/UserFeedback.aspx?GUID=" + userInfo.macAddress + "&Client=pc&Partners=" + userInfo.partners },
                { tag: "help", entry: "helpEntry", call: "", url: "/news/view-34.html" },
                { tag: "about", entry: "aboutEntry", call: "showDialog(185,200,1)", url: "" }
            ]
        }
        function test_optionsEntries(data) {
            mouseClick(item("optionsButton"))
            mouseClick(item(data.entry))
            verify(!item("optionsPopup").visible)
            compare(calls(), data.call === "" ? [] : [data.call])
            var base = data.tag === "help" ? window.storeApiBase : window.storeWebBase
            compare(urlRecorder.opened, data.url === "" ? [] : [base + data.url])
        }

        function test_maximiseAndRestoreSwap() {
            var maximize = item("maximizeButton")
            var restore = item("restoreButton")
            verify(maximize.visible && !restore.visible)
            // A double click on the bar maximises without swapping the buttons; the maximise
            // button then restores, since it asks the window first.
            mouseDoubleClickSequence(item("dragArea"), 200, 10)
            compare(calls(), ["maxWindow()"])
            verify(maximize.visible)
            mouseClick(maximize)
            compare(calls(), ["maxWindow()", "normalWindow()"])
            verify(maximize.visible)
            mouseClick(maximize)
            verify(!maximize.visible && restore.visible)
            mouseClick(restore)
            verify(maximize.visible && !restore.visible)
            compare(calls(), ["maxWindow()", "normalWindow()", "maxWindow()", "normalWindow()"])
        }

        function test_menuButtonFiresOnAReleaseOutside() {
            var minimize = item("minimizeButton")
            mousePress(minimize)
            compare(minimize.state, "highlight")
            mouseRelease(root, 400, 400)
            compare(minimize.state, "normal")
            compare(calls(), ["showMinimized()"])
        }

        function test_closeAsksFirst() {
            mouseClick(item("closeButton"))
            compare(calls(), ["showDialog(185,200,2)"])
        }

        function test_dragMovesTheWindow() {
            var bar = item("dragArea")
            mousePress(bar, 300, 20)
            mouseMove(bar, 310, 15)
            mouseMove(bar, 290, 25)
            mouseRelease(bar, 290, 25)
            mouseMove(bar, 250, 25)
            compare(calls(), ["moveWindow(10,-5)", "moveWindow(-10,5)"])
        }

        function test_gripResizes() {
            var grip = item("resizeGrip")
            verify(grip.width > 0)
            mouseMove(grip, 3, 3)
            mousePress(grip, 3, 3)
            mouseMove(grip, 8, 9)
            mouseRelease(grip, 8, 9)
            mouseMove(root, 400, 300)
            compare(calls(), ["setCursorShape(2)", "resizeWindow(5,6)", "setCursorShape(0)"])
        }

        function test_deviceType_data() {
            return [
                { tag: "black phone", model: "iPhone 4S", color: "black", type: 1 },
                { tag: "white phone", model: "iPhone 4S", color: "white", type: 2 },
                { tag: "black pad", model: "iPad 2", color: "black", type: 3 },
                { tag: "white pad", model: "iPad mini", color: "white", type: 4 },
                { tag: "pod black", model: "iPod touch", color: "black", type: 5 },
                { tag: "pod Metal", model: "iPod touch", color: "MetalSilver", type: 6 },
                { tag: "pod Metal inside", model: "iPod touch", color: "SilverMetal", type: 5 },
                { tag: "other", model: "Watch", color: "black", type: 1 },
                { tag: "none", model: "", color: "", type: 1 }
            ]
        }
        function test_deviceType(data) {
            devInfo.devModel = data.model
            devInfo.devColor = data.color
            compare(item("connectedPage").deviceType, data.type)
        }

        function test_feedReachesBothWelcomePages() {
            var container = item("contentContainer")
            // The fake window's API server does not answer; the local store does.
            tryVerify(() => container.feedModel.status === 3 /* XmlListModel.Error */, 10000)
            verify(!item("tileRow").visible)
            container.feedModel.source = localStoreBase + "/API/ZEZuzRecommend.aspx?count=10"
            tryVerify(() => item("tileRow").visible, 10000)
            verify(item("disconnectTile0").appName !== "")
            verify(item("disconnectTile5").active)
            verify(item("wizardTile3").active)
            verify(!item("wizardTile4").active)
        }
    }
}
