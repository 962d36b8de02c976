SamplePage {
    objectName: "resources"
    title: "Resources"
}
