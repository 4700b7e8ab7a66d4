// Window layouts are drawn up in twips; the screen has 15 twips to a pixel at 96 dots per inch.
#pragma once

namespace corvane::startup {

constexpr int Pixels(int twips) { return twips / 15; }

}  // namespace corvane::startup
