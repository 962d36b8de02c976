import QtQuick
import QtTest
import StateTest

TestCase {
    name: "StateFacade"

    SignalSpy { id: nameSpy; target: TestFacade; signalName: "nameChanged" }
    SignalSpy { id: countSpy; target: TestFacade; signalName: "countChanged" }
    SignalSpy { id: recordSpy; target: TestFacade; signalName: "recordChanged" }

    function init() {
        nameSpy.clear()
        countSpy.clear()
        recordSpy.clear()
    }

    function test_propertyNotifiesOnlyWhenItsFieldChanged() {
        TestFacade.setName("b")
        compare(TestFacade.name, "b")
        compare(nameSpy.count, 1)
        compare(countSpy.count, 0)
        compare(recordSpy.count, 0)

        TestFacade.setName("b")
        compare(nameSpy.count, 1, "an equal value notifies nobody")

        TestFacade.setCount(4)
        compare(TestFacade.count, 4)
        compare(countSpy.count, 1)
        compare(nameSpy.count, 1)
    }

    function test_idsCrossAsTextAndRecordsAsValues() {
        compare(typeof TestFacade.profileId, "string")
        compare(TestFacade.profileId, "9007199254740993")
        verify(TestFacade.setProfileId("9007199254740997"))
        compare(TestFacade.profileId, "9007199254740997")
        verify(!TestFacade.setProfileId("9007199254740997.5"))
        compare(TestFacade.record.name, "first")
        compare(TestFacade.record.id, "9007199254740995")
        compare(TestFacade.profile.id, "9007199254740999")
        compare(TestFacade.profile.scriptId, null)
        compare(TestFacade.profile.label, "home")
        compare(TestFacade.profile.mode, "rule")
    }

    function test_operationsReturnATask() {
        let result = 0
        TestFacade.doubleLater(21).then(value => result = value)
        tryVerify(() => result === 42)
    }
}
