// vellprint: renders HTML, table, JSON and CSV files to PDF files, and edits
// the image-replacement file.
#include "cli/vellprint.h"

int main(int argc, char** argv) { return vell::cli::run(argc, argv); }
