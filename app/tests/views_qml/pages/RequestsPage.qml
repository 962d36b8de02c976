SamplePage {
    objectName: "requests"
    title: "Requests"
}
