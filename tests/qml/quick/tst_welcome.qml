import QtQuick
import QtTest
import QtQml.XmlListModel
import "qrc:/qml/Quillon_Desk/Pages"
import "qrc:/qml/Quillon_Desk/Controls"
import "qrc:/qml/Quillon_Desk/Controls/feed.js" as Feed

Item {
    id: root
    width: 960
    height: 600

    // Feeds of the local store, with as many items as asked for.
    function recommendUrl(count) { return localStoreBase + "/API/ZEZuzRecommend.aspx?count=" + count }

    Component { id: disconnectComponent; DisconnectPage {} }
    Component { id: connectedComponent; ConnectedPage {} }
    Component { id: wizardComponent; ConnectedWizardItem {} }
    Component { id: linkComponent; LinkItem { width: 200; height: 20; linkName: "link" } }
    Component { id: indicatorComponent; MemoryIndicator {} }
    Component {
        id: feedComponent
        XmlListModel {
            query: "/AppItems/AppItem"
            XmlListModelRole { name: "appId"; elementName: "ID" }
            XmlListModelRole { name: "name"; elementName: "Name" }
            XmlListModelRole { name: "version"; elementName: "Version" }
            XmlListModelRole { name: "size"; elementName: "Size" }
            XmlListModelRole { name: "description"; elementName: "ChineseDescription" }
            XmlListModelRole { name: "icon"; elementName: "IconUrl" }
            XmlListModelRole { name: "category"; elementName: "CategoryEnglishName" }
            XmlListModelRole { name: "downloadUrl"; elementName: "DownloadUrl" }
            XmlListModelRole { name: "time"; elementName: "ModifiTime" }
        }
    }

    TestCase {
        name: "Welcome"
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
        function child(from, name) {
            var found = find(from, name)
            verify(found !== null, "no item " + name)
            return found
        }
        function feed(count) {
            var model = createTemporaryObject(feedComponent, root, { source: recommendUrl(count) })
            tryCompare(model, "status", XmlListModel.Ready, 10000)
            compare(model.count, count)
            return model
        }
        function resetDevice() {
            devInfo.devName = ""; devInfo.devModel = ""; devInfo.devColor = ""
            devInfo.isJailBreaked = -1
            devInfo.totalDiskSize = -1; devInfo.appUsage = -1; devInfo.photoUsage = -1
            devInfo.otherUsage = -1; devInfo.availableDiskSize = -1
            devInfo.readState = 0
        }

        function init() {
            resetDevice()
            callLog.clear()
            urlRecorder.clear()
        }

        function test_memorySize_data() {
            return [
                { tag: "unknown", bytes: -1, text: "读取中" },
                { tag: "899", bytes: 899, text: "899B" },
                { tag: "900", bytes: 900, text: "0.88KB" },
                { tag: "1536", bytes: 1536, text: "1.50KB" },
                { tag: "megabytes", bytes: 5 * 1024 * 1024, text: "5.00MB" },
                { tag: "16e9", bytes: 16000000000, text: "14.90GB" }
            ]
        }
        function test_memorySize(data) {
            var page = createTemporaryObject(connectedComponent, root)
            compare(page.getMemorySize(data.bytes), data.text)
        }

        // The page and the device tab show the class of the total size (the classes themselves:
        // tst_common).
        function test_capacityClass_data() {
            var gib = 1024 * 1024 * 1024
            return [
                { tag: "7 GiB (strict bound)", bytes: 7 * gib, text: "" },
                { tag: "14.9 GiB", bytes: 14.9 * gib, text: "16G" },
                { tag: "64 GB decimal", bytes: 64e9, text: "64G" },
                { tag: "unknown", bytes: -1, text: "" }
            ]
        }
        function test_capacityClass(data) {
            var page = createTemporaryObject(connectedComponent, root)
            devInfo.totalDiskSize = data.bytes
            compare(page.getDeviceMemorySize(), data.text)
            var wizard = createTemporaryObject(wizardComponent, root)
            compare(child(wizard, "fact3").text, "设备容量: " + (data.bytes > 0 ? data.text : "读取中"))
        }

        function test_connectedBeforeTheDeviceIsRead() {
            var page = createTemporaryObject(connectedComponent, root)
            compare(child(page, "capacityText").text, "读取中")
            for (var i = 0; i < 4; ++i)
                compare(child(child(page, "legend" + i), "legendSize").text, "读取中")
            compare(child(page, "deviceLine").text, "  越狱状态获取中")
            var bar = child(page, "memoryIndicator")
            compare(child(bar, "appsBar").width + child(bar, "photosBar").width + child(bar, "othersBar").width, 0)

            devInfo.devModel = "iPhone <i>4S</i>"
            devInfo.totalDiskSize = 16000000000
            devInfo.isJailBreaked = 1
            compare(child(page, "deviceLine").text, "iPhone <i>4S</i> 16G 已越狱")
            compare(child(page, "deviceLine").textFormat, Text.PlainText)
            devInfo.isJailBreaked = 0
            compare(child(page, "deviceLine").text, "iPhone <i>4S</i> 16G 未越狱")
        }

        // A device that refuses this computer: the page and the device tab say it, and claim to
        // be reading nothing.
        function test_connectedNotPaired() {
            var page = createTemporaryObject(connectedComponent, root)
            var wizard = createTemporaryObject(wizardComponent, root, { curTabIndex: 1 })
            devInfo.readState = 2
            compare(child(page, "deviceLine").text, "设备尚未信任此电脑")
            compare(child(page, "capacityText").text, "未读取")
            for (var i = 0; i < 4; ++i)
                compare(child(child(page, "legend" + i), "legendSize").text, "未读取")
            for (var j = 0; j < 9; ++j)
                compare(child(wizard, "fact" + j).text.indexOf("读取中"), -1)
            compare(child(wizard, "fact0").text, "设备名: 未读取")
            compare(child(wizard, "fact5").text, "越狱状态: 未读取")
            // Paired and read again: being read first, as for any device.
            devInfo.readState = 0
            compare(child(page, "capacityText").text, "读取中")
            compare(child(page, "deviceLine").text, "  越狱状态获取中")
        }

        function test_capacityBar() {
            var page = createTemporaryObject(connectedComponent, root)
            var bar = child(page, "memoryIndicator")
            devInfo.totalDiskSize = 1000
            devInfo.appUsage = 250
            devInfo.photoUsage = 100
            devInfo.otherUsage = -5
            compare(bar.appsPercent, 25)
            compare(bar.photosPercent, 10)
            compare(bar.othersPercent, 0)
            compare(child(bar, "othersBar").width, 0)
            compare(child(bar, "appsBar").width, Math.floor(bar.width * 25 / 100))
        }

        function test_indicatorStaysInsideItsFrame_data() {
            return [
                { tag: "over-full", apps: 70, photos: 50, others: 40 },
                { tag: "negative", apps: -20, photos: 30, others: 200 },
                { tag: "all at once", apps: 150, photos: 0, others: 0 }
            ]
        }
        function test_indicatorStaysInsideItsFrame(data) {
            var bar = createTemporaryObject(indicatorComponent, root,
                                            { appsPercent: data.apps, photosPercent: data.photos, othersPercent: data.others })
            var widths = ["appsBar", "photosBar", "othersBar"].map(n => child(bar, n).width)
            for (var i = 0; i < 3; ++i)
                verify(widths[i] >= 0)
            compare(widths[0] + widths[1] + widths[2] <= bar.width, true)
        }

        function test_refreshAsksTheWindow() {
            var page = createTemporaryObject(connectedComponent, root)
            mouseClick(child(page, "refreshButton"))
            compare(callLog.lines, ["refreshDevInfo()"])
        }

        function test_linkItem_data() {
            return [
                { tag: "web", url: "http://api.test/news/view-34-5.html", opened: ["http://api.test/news/view-34-5.html"] },
                { tag: "https", url: "https://api.test/a", opened: ["https://api.test/a"] },
                { tag: "javascript", url: "javascript:alert(1)", opened: [] },
                { tag: "file", url: "file:///etc/passwd", opened: [] },
                { tag: "no host", url: "http:///x", opened: [] },
                { tag: "empty", url: "", opened: [] }
            ]
        }
        function test_linkItem(data) {
            var link = createTemporaryObject(linkComponent, root, { linkUrl: data.url })
            mouseMove(link, 10, 10)
            mouseClick(link, 10, 10)
            mouseMove(root, 500, 500)
            compare(callLog.lines, ["setCursorShape(1)", "setCursorShape(0)"])
            compare(urlRecorder.opened, data.opened)
        }

        function test_disconnectedTiles_data() {
            return [
                { tag: "24 items", count: 24, shown: 6 },
                { tag: "10 items", count: 10, shown: 6 },
                { tag: "3 items", count: 3, shown: 3 },
                { tag: "no items", count: 0, shown: 0 }
            ]
        }
        function test_disconnectedTiles(data) {
            var page = createTemporaryObject(disconnectComponent, root)
            verify(!child(page, "tileRow").visible)
            var model = feed(data.count)
            page.setRecommendedApps(model)
            verify(child(page, "tileRow").visible)
            for (var i = 0; i < 6; ++i) {
                var tile = child(page, "disconnectTile" + i)
                compare(tile.active, i < data.shown, "tile " + i)
                compare(tile.appName, i < data.shown ? Feed.item(model, i, "name") : "")
                verify(i >= data.shown || tile.appName !== "")
            }
            // Only tiles with an item open their details.
            var opened = []
            page.appDetailsClicked.connect(u => opened.push(u))
            for (var j = 0; j < 6; ++j)
                mouseClick(child(page, "disconnectTile" + j), 45, 20)
            compare(opened.length, data.shown)
            if (data.shown > 0)
                compare(opened[0], window.storeWebBase + "/Detail.aspx?id=" + Feed.item(model, 0, "appId")
                        + "&category=" + Feed.item(model, 0, "category"))
        }

        function test_detailCategory_data() {
            return [
                { tag: "full key", category: "games.rpg", param: "games.rpg" },
                { tag: "bare known key", category: "business", param: "soft.business" },
                { tag: "bare game key", category: "puzzlegames", param: "games.puzzlegames" },
                { tag: "unknown", category: "weird&x=1", param: "all" },
                { tag: "empty", category: "", param: "all" }
            ]
        }
        function test_detailCategory(data) {
            var page = createTemporaryObject(disconnectComponent, root)
            page.setRecommendedApps(feed(3))
            var tile = child(page, "disconnectTile0")
            tile.appID = "1 2&x"
            tile.appCategory = data.category
            compare(tile.getDetailPage(), window.storeWebBase + "/Detail.aspx?id=1%202%26x&category=" + encodeURIComponent(data.param))
        }

        function test_wizardTiles() {
            var wizard = createTemporaryObject(wizardComponent, root)
            // Before the feed every tile is empty.
            compare(wizard.getInfo(wizard.appModel, 6, 1), "")
            for (var k = 0; k < 18; ++k)
                compare(child(wizard, "wizardTile" + k).appName, "")
            var model = feed(10)
            wizard.appModel = model
            for (k = 0; k < 18; ++k) {
                var tile = child(wizard, "wizardTile" + k)
                compare(tile.active, k < 4, "tile " + k)
                compare(tile.appName, k < 4 ? Feed.item(model, k + 6, "name") : "")
                compare(tile.tipsIsLeft, [4, 5, 10, 11, 16, 17].indexOf(k) !== -1)
            }
            var link = Feed.item(model, 6, "downloadUrl")
            verify(link !== "")
            compare(wizard.getInfo(model, 6, 6), link + "&zezuz=omload")
            compare(wizard.getInfo(model, 6, 7), Feed.item(model, 6, "appId"))
            compare(wizard.getInfo(model, 6, 9), "")
            compare(wizard.getInfo(model, 12, 1), "")

            // The button downloads; the rest of the tile opens the details.
            var first = child(wizard, "wizardTile0")
            var opened = []
            wizard.appDetailsClicked.connect(u => opened.push(u))
            mouseMove(first, 45, 30)
            verify(child(first, "tooltip").visible)
            mouseClick(child(first, "downloadButton"))
            compare(callLog.lines, ["parseDownloadUrl(" + link + "&zezuz=omload)"])
            mouseClick(first, 45, 20)
            compare(opened, [window.storeWebBase + "/Detail.aspx?id=" + Feed.item(model, 6, "appId") + "&category="
                             + Feed.item(model, 6, "category")])
            mouseMove(root, 900, 590)
            verify(!child(first, "tooltip").visible)
            // An empty tile does nothing.
            var empty = child(wizard, "wizardTile9")
            mouseMove(empty, 45, 30)
            mouseClick(empty, 45, 20)
            verify(!child(empty, "tooltip").visible)
            compare(opened.length, 1)
        }

        function test_downloadLinkOnlyForTheWeb() {
            var page = createTemporaryObject(disconnectComponent, root)
            page.setRecommendedApps(feed(3))
            var tile = child(page, "disconnectTile1")
            tile.appDownloadUrl = "file:///etc/passwd"
            mouseMove(tile, 45, 30)
            mouseClick(child(tile, "downloadButton"))
            compare(callLog.lines, [])
        }

        function test_deviceTab() {
            var wizard = createTemporaryObject(wizardComponent, root, { curTabIndex: 1 })
            for (var i = 0; i < 9; ++i)
                verify(child(wizard, "fact" + i).text.endsWith("读取中"))
            devInfo.devName = "Ann"
            devInfo.devModel = "iPod touch"
            devInfo.devColor = "MetalBlue"
            devInfo.totalDiskSize = 10 * 1024 * 1024 * 1024
            compare(child(wizard, "fact0").text, "设备名: Ann")
            compare(child(wizard, "fact2").text, "设备颜色: 白色")
            compare(child(wizard, "fact3").text, "设备容量: ")
            compare(child(wizard, "fact5").text, "越狱状态: 越狱状态获取中")
            devInfo.devModel = "iPhone"
            compare(child(wizard, "fact2").text, "设备颜色: 黑色")
            devInfo.devColor = "white"
            compare(child(wizard, "fact2").text, "设备颜色: 白色")
        }

        function test_helpLinks() {
            var wizard = createTemporaryObject(wizardComponent, root, { curTabIndex: 2 })
            compare(child(wizard, "helpLink5").linkName, "5.LOADING...")
            compare(child(wizard, "helpLink1").linkUrl, window.storeApiBase + "/news/view-34-5.html")
            // A help feed of three articles.
            wizard.helpFeed.source = localStoreBase + "/API/ZEZuzReview.aspx?count=3"
            tryVerify(() => child(wizard, "helpLink5").linkName !== "5.LOADING...", 10000)
            for (var n = 5; n <= 7; ++n) {
                var link = child(wizard, "helpLink" + n)
                compare(link.linkName, n + "." + Feed.item(wizard.helpFeed, n - 5, "title"))
                compare(link.linkUrl, Feed.item(wizard.helpFeed, n - 5, "url"))
            }
            for (n = 8; n <= 10; ++n)
                compare(child(wizard, "helpLink" + n).linkName, n + ".LOADING...")
            mouseClick(child(wizard, "helpLink5"), 10, 10)
            mouseClick(child(wizard, "helpLink8"), 10, 10)
            compare(urlRecorder.opened, [child(wizard, "helpLink5").linkUrl])
            mouseClick(child(wizard, "moreTutorials"))
            compare(urlRecorder.opened[1], window.storeApiBase + "/news/cate-7.html")
        }

        // The local store's whole feeds: 24 apps fill the six tiles and the eighteen, six articles
        // the six links.
        function test_feedsOverHttp() {
            var apps = createTemporaryObject(feedComponent, root, { source: localStoreBase + "/API/ZEZuzRecommend.aspx" })
            tryCompare(apps, "status", XmlListModel.Ready, 10000)
            compare(apps.count, 24)
            var page = createTemporaryObject(disconnectComponent, root)
            page.setRecommendedApps(apps)
            verify(child(page, "disconnectTile5").appName !== "")
            var wizard = createTemporaryObject(wizardComponent, root, { curTabIndex: 2 })
            wizard.appModel = apps
            verify(child(wizard, "wizardTile17").active)
            wizard.helpFeed.source = localStoreBase + "/API/ZEZuzReview.aspx"
            tryVerify(() => child(wizard, "helpLink10").linkName.indexOf("LOADING") === -1, 10000)
        }
    }
}
