// The game-facing shared library. Its code is the game layer's archive,
// linked whole, over every layer below it; this unit only gives the target a
// source of its own.
