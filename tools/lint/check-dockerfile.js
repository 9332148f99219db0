// The rules deploy/Dockerfile must keep beyond what a generic linter knows:
// packages come only through scripts/install-deps (so `make test` proves
// them), every stage is Debian 12 (what the project builds and tests on),
// and the image runs as a non-root user under tini with a HEALTHCHECK.
//
//   node check-dockerfile.js deploy/Dockerfile
"use strict";
const fs = require("fs");

const path = process.argv[2];
const lines = fs.readFileSync(path, "utf8").split("\n");

// Instructions with continuation lines joined and comments dropped.
const instructions = [];
let current = "";
let startLine = 0;
lines.forEach((raw, i) => {
  const line = raw.trim();
  if (!current && (line === "" || line.startsWith("#"))) return;
  if (!current) startLine = i + 1;
  current += (current ? " " : "") + line.replace(/\\$/, "").trim();
  if (!line.endsWith("\\")) {
    const [word, ...rest] = current.split(/\s+/);
    instructions.push({ op: word.toUpperCase(), args: rest.join(" "), line: startLine });
    current = "";
  }
});

const problems = [];
const problem = (line, text) => problems.push(`${path}:${line}: ${text}`);

const stages = instructions.filter((i) => i.op === "FROM");
if (stages.length === 0) problem(1, "no FROM");
for (const s of stages) {
  const image = s.args.split(/\s+/)[0];
  if (!/^debian:(12|bookworm)(-slim)?$/.test(image)) {
    problem(s.line, `base image ${image} is not Debian 12, which scripts/install-deps targets`);
  }
}

for (const i of instructions.filter((i) => i.op === "RUN")) {
  if (/\b(apt-get|apt|dpkg|aptitude)\s+(-\S+\s+)*install\b/.test(i.args)) {
    problem(i.line, "installs packages itself; list them in scripts/install-deps and run it");
  }
}
const installs = instructions.filter((i) => i.op === "RUN" && /install-deps\b/.test(i.args));
if (installs.length === 0) problem(1, "never runs scripts/install-deps");

// The last stage is the image that runs.
const lastFrom = instructions.lastIndexOf(stages[stages.length - 1]);
const final = instructions.slice(lastFrom);
const user = final.filter((i) => i.op === "USER").pop();
if (!user) {
  problem(stages[stages.length - 1].line, "the image runs as root: add a USER");
} else if (/^(0|root)(:|$)/.test(user.args)) {
  problem(user.line, "the image runs as root");
}
const entry = final.filter((i) => i.op === "ENTRYPOINT").pop();
if (!entry || !/tini/.test(entry.args)) {
  problem(entry ? entry.line : 1, "PID 1 must be tini, which reaps the browsers' orphans");
}
if (!final.some((i) => i.op === "HEALTHCHECK")) problem(1, "no HEALTHCHECK");

if (problems.length) {
  console.error(problems.join("\n"));
  process.exit(1);
}
console.log(`${path}: ${instructions.length} instructions, ${stages.length} stages, rules kept`);
