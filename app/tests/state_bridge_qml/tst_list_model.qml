import QtQuick
import QtTest
import StateTest

TestCase {
    name: "RecordListModel"
    when: windowShown
    width: 200
    height: 200

    ListView {
        id: list
        anchors.fill: parent
        model: TestFacade.records
        delegate: Item {
            required property string id
            required property string name
            width: 200
            height: 20
        }
    }

    SignalSpy { id: moved; target: TestFacade.records; signalName: "rowsMoved" }
    SignalSpy { id: reset; target: TestFacade.records; signalName: "modelReset" }
    SignalSpy { id: removed; target: TestFacade.records; signalName: "rowsRemoved" }

    function cleanup() {
        Probe.resetRecords()
    }

    function test_aMoveKeepsTheDelegate() {
        compare(list.count, 3)
        const first = list.itemAtIndex(0)
        compare(first.name, "first")
        compare(first.id, "9007199254740993")

        Probe.moveRecord(0, 2)
        list.forceLayout()
        compare(moved.count, 1)
        compare(reset.count, 0)
        compare(removed.count, 0)
        compare(list.itemAtIndex(2), first, "the same delegate, moved")
        compare(list.itemAtIndex(0).name, "second")
    }
}
