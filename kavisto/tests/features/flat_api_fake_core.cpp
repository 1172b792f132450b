// The test library's tracker access layer: it refuses to initialise, so no
// API object can be obtained through GetApi.
