// The storage layer's first sources arrive with the engine object.
namespace brdb {}
