SamplePage {
    objectName: "profiles"
    title: "Profiles"
}
