// A shared object that holds the whole font engine archive, linked the way
// the graphics libraries link it, so the tests can see what it exports.
