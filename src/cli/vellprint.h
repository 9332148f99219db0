// vellprint: renders one input file to one PDF file with the service's
// engine (a pool of one browser), or edits the image-replacement file.
#pragma once

namespace vell::cli {

// Runs the program; returns its exit status (fatal records exit at once).
int run(int argc, char** argv);

}  // namespace vell::cli
