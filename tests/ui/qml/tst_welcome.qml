import QtQuick
import QtTest
import QtQml.XmlListModel
import "fakes"
import "qrc:/qml/Quillon_Desk/Pages"
import "qrc:/qml/Quillon_Desk/Controls"

Item {
    id: root
    width: 960
    height: 600

    FakeWindow { id: window; storeApiBase: feedBase }
    FakeDevInfo { id: devInfo }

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
        function feed(file) {
            var model = createTemporaryObject(feedComponent, root, { source: feedBase + "/" + file })
            tryCompare(model, "status", XmlListModel.Ready)
            return model
        }
        function resetDevice() {
            devInfo.devName = ""; devInfo.devModel = ""; devInfo.devColor = ""
            devInfo.isJailBreaked = -1
            devInfo.totalDiskSize = -1; devInfo.appUsage = -1; devInfo.photoUsage = -1
            devInfo.otherUsage = -1; devInfo.availableDiskSize = -1
        }

        function init() {
            window.calls = []
            webWidget.calls = []
            openedUrls.clear()
            resetDevice()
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

        function test_capacityClass_data() {
            var gib = 1024 * 1024 * 1024
            return [
                { tag: "7 GiB (strict bound)", bytes: 7 * gib, text: "" },
                { tag: "10 GiB", bytes: 10 * gib, text: "" },
                { tag: "8 GB", bytes: 8 * gib, text: "8G" },
                { tag: "14.9 GiB", bytes: 14.9 * gib, text: "16G" },
                { tag: "15 GiB", bytes: 15 * gib, text: "16G" },
                { tag: "32 GB decimal", bytes: 32e9, text: "32G" },
                { tag: "64 GB decimal (59.6 GiB)", bytes: 64e9, text: "64G" },
                { tag: "128 GB decimal (119.2 GiB)", bytes: 128e9, text: "128G" },
                { tag: "256 GB decimal", bytes: 256e9, text: "256G" },
                { tag: "512 GB decimal", bytes: 512e9, text: "512G" },
                { tag: "1 TB decimal", bytes: 1e12, text: "1T" },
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
            compare(window.calls, ["refreshDevInfo()"])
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
            compare(window.calls, ["setCursorShape(1)", "setCursorShape(0)"])
            compare(openedUrls.urls, data.opened)
        }

        function test_disconnectedTiles_data() {
            return [
                { tag: "24 items", file: "recommend-24.xml", shown: 6 },
                { tag: "10 items", file: "recommend-10.xml", shown: 6 },
                { tag: "3 items", file: "recommend-3.xml", shown: 3 },
                { tag: "no items", file: "recommend-0.xml", shown: 0 }
            ]
        }
        function test_disconnectedTiles(data) {
            var page = createTemporaryObject(disconnectComponent, root)
            verify(!child(page, "tileRow").visible)
            page.setRecommendedApps(feed(data.file))
            verify(child(page, "tileRow").visible)
            for (var i = 0; i < 6; ++i) {
                var tile = child(page, "disconnectTile" + i)
                compare(tile.active, i < data.shown, "tile " + i)
                compare(tile.appName, i < data.shown ? "App " + i + " <b>" : "")
                mouseClick(tile, 45, 20)
            }
            // Only tiles with an item open their details.
            var opened = []
            page.appDetailsClicked.connect(u => opened.push(u))
            for (var j = 0; j < 6; ++j)
                mouseClick(child(page, "disconnectTile" + j), 45, 20)
            compare(opened.length, data.shown)
            if (data.shown > 0)
                compare(opened[0], "http://web.test:8999/Detail.aspx?id=0&category=soft.utilities")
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
            page.setRecommendedApps(feed("recommend-3.xml"))
            var tile = child(page, "disconnectTile0")
            tile.appID = "1 2&x"
            tile.appCategory = data.category
            compare(tile.getDetailPage(), "http://web.test:8999/Detail.aspx?id=1%202%26x&category=" + encodeURIComponent(data.param))
        }

        function test_wizardTiles() {
            var wizard = createTemporaryObject(wizardComponent, root)
            // Before the feed every tile is empty.
            compare(wizard.getInfo(wizard.appModel, 6, 1), "")
            for (var k = 0; k < 18; ++k)
                compare(child(wizard, "wizardTile" + k).appName, "")
            var model = feed("recommend-10.xml")
            wizard.appModel = model
            for (k = 0; k < 18; ++k) {
                var tile = child(wizard, "wizardTile" + k)
                compare(tile.active, k < 4, "tile " + k)
                compare(tile.appName, k < 4 ? "App " + (k + 6) + " <b>" : "")
                compare(tile.tipsIsLeft, [4, 5, 10, 11, 16, 17].indexOf(k) !== -1)
            }
            compare(wizard.getInfo(model, 6, 6), "http://web.test:8999/DownloadLink.aspx?id=6&zezuz=omload")
            compare(wizard.getInfo(model, 6, 7), "6")
            compare(wizard.getInfo(model, 6, 9), "")
            compare(wizard.getInfo(model, 12, 1), "")

            // The button downloads; the rest of the tile opens the details.
            var first = child(wizard, "wizardTile0")
            var opened = []
            wizard.appDetailsClicked.connect(u => opened.push(u))
            mouseMove(first, 45, 30)
            verify(child(first, "tooltip").visible)
            mouseClick(child(first, "downloadButton"))
            compare(webWidget.calls, ["parseDownloadUrl(http://web.test:8999/DownloadLink.aspx?id=6&zezuz=omload)"])
            mouseClick(first, 45, 20)
            compare(opened, ["http://web.test:8999/Detail.aspx?id=6&category=soft.utilities"])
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
            page.setRecommendedApps(feed("recommend-3.xml"))
            var tile = child(page, "disconnectTile1")
            tile.appDownloadUrl = "file:///etc/passwd"
            mouseMove(tile, 45, 30)
            mouseClick(child(tile, "downloadButton"))
            compare(webWidget.calls, [])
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
            // The help feed has three articles: two of them are no web addresses.
            tryCompare(child(wizard, "helpLink5"), "linkName", "5.文章 1")
            compare(child(wizard, "helpLink6").linkName, "6.文章 2")
            compare(child(wizard, "helpLink7").linkName, "7.文章 3")
            for (var n = 8; n <= 10; ++n)
                compare(child(wizard, "helpLink" + n).linkName, n + ".LOADING...")
            compare(child(wizard, "helpLink1").linkUrl, feedBase + "/news/view-34-5.html")
            for (n = 5; n <= 8; ++n)
                mouseClick(child(wizard, "helpLink" + n), 10, 10)
            compare(openedUrls.urls, ["http://api.test/news/view-40.html"])
        }

        function test_feedsOverHttp() {
            var apps = createTemporaryObject(feedComponent, root, { source: storeServerBase + "/API/ZEZuzRecommend.aspx" })
            tryCompare(apps, "status", XmlListModel.Ready, 10000)
            compare(apps.count, 24)
            var page = createTemporaryObject(disconnectComponent, root)
            page.setRecommendedApps(apps)
            verify(child(page, "disconnectTile5").appName !== "")
            var saved = window.storeApiBase
            window.storeApiBase = storeServerBase
            var wizard = createTemporaryObject(wizardComponent, root, { curTabIndex: 2 })
            tryVerify(() => child(wizard, "helpLink10").linkName.indexOf("LOADING") === -1, 10000)
            window.storeApiBase = saved
        }
    }
}
