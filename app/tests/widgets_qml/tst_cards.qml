import QtQuick
import QtQuick.Controls
import QtTest
import Ostrel.Widgets

// The card's rounded shape holds everything it draws: content running to its edges (the speed
// chart's fill) and the hover tint stay inside the corners; a selected card is told apart from an
// unselected one under every scheme variant.
Rectangle {
    id: root
    width: 600
    height: 400
    color: "#00ff00"

    LineChartModel {
        id: chartModel
    }
    CommonCard {
        id: card
        x: 20
        y: 20
        width: 240
        height: 120
        type: CommonCard.Filled
        onClicked: {}
        // The line keeps to the top 70 % of the chart and its fill runs below that: a chart this
        // tall fills the card to its bottom edge.
        LineChart {
            width: parent.width
            height: parent.height / 0.7
            model: chartModel
            color: "#ff0000"
            duration: 0
        }
    }
    Column {
        x: 300
        y: 20
        spacing: 8
        CommonCard {
            id: unselectedCard
            width: 200
            height: 60
            type: CommonCard.Filled
        }
        CommonCard {
            id: selectedCard
            width: 200
            height: 60
            type: CommonCard.Filled
            selected: true
        }
    }

    Component {
        id: enteringCard
        CommonCard { width: 100; height: 40; enterAnimation: true }
    }
    Component {
        id: fadedCard
        CommonCard { width: 100; height: 40; opacity: 0.5 }
    }

    TestCase {
        name: "Cards"
        when: windowShown

        function cleanup() {
            Theme.motionScale = 0
        }

        // With the enter animation a card fades and scales in once, fully opaque after the first
        // 30 % of its 300 ms; at once without motion. A card without it keeps its own opacity.
        function test_enterAnimation() {
            Theme.motionScale = 1
            const card = createTemporaryObject(enteringCard, root)
            compare(card.opacity, 0)
            fuzzyCompare(card.scale, 0.7, 0.001)
            tryVerify(() => card.opacity === 1 && card.scale < 1, 1000)
            tryCompare(card, "scale", 1, 1000)
            const faded = createTemporaryObject(fadedCard, root)
            compare(faded.opacity, 0.5)
            compare(faded.scale, 1)
            Theme.motionScale = 0
            const still = createTemporaryObject(enteringCard, root)
            compare(still.opacity, 1)
            compare(still.scale, 1)
        }

        function differs(a, b) {
            return Math.abs(a.r - b.r) > 0.1 || Math.abs(a.g - b.g) > 0.1 || Math.abs(a.b - b.b) > 0.1
        }

        function test_cornerStaysOutsideTheShape() {
            chartModel.points = [Qt.point(0, 0), Qt.point(1, 100), Qt.point(2, 100), Qt.point(3, 100)]
            waitForRendering(card)
            let image = grabImage(root)
            // The chart's fill reaches the card's bottom edge in the middle...
            const middle = image.pixel(20 + 120, 20 + 118)
            verify(middle.r - middle.g > 0.1, middle)
            // ...but not its rounded corner, where the page shows.
            verify(Qt.colorEqual(image.pixel(20 + 1, 20 + 118), root.color))
            verify(Qt.colorEqual(image.pixel(20 + 238, 20 + 118), root.color))
            // Hovered, the tint is inside the shape too.
            mouseMove(card, 120, 20)
            tryCompare(card, "hovered", true)
            waitForRendering(card)
            image = grabImage(root)
            verify(Qt.colorEqual(image.pixel(20 + 1, 20 + 1), root.color))
            verify(differs(image.pixel(20 + 120, 20 + 5), root.color))
            mouseMove(root, 590, 390)
        }

        // Filled selected and unselected cards (the grouped rows) sampled in their middle and on
        // their edge: the two differ clearly under every variant, light and dark.
        function test_selectedIsToldApart() {
            const seeds = ["#d8c0c3", "#3366aa", "#6750a4"]
            for (const seed of seeds)
                for (let variant = 0; variant < 9; ++variant)
                    for (const dark of [false, true]) {
                        Theme.setSeed(seed, dark, variant)
                        waitForRendering(selectedCard)
                        const image = grabImage(root)
                        let best = 0
                        for (const p of [[100, 30], [100, 0], [0, 30]]) {
                            const a = image.pixel(300 + p[0], 20 + p[1])
                            const b = image.pixel(300 + p[0], 20 + 68 + p[1])
                            best = Math.max(best, Theme.colorDistance(a, b))
                        }
                        verify(best >= 6, seed + " variant " + variant + (dark ? " dark" : " light") + ": " + best)
                    }
            Theme.setSeed("#d8c0c3", false, 0)
        }
    }
}
