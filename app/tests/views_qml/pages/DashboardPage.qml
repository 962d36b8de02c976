SamplePage {
    objectName: "dashboard"
    title: "Dashboard"
}
