// Finds the circles among a tree's folders, at every depth. Inside each folder its loose files
// are one unit and each of its sub-folders, with all it holds, another; a unit uses another when
// one of its files uses one of the other's. No two units of a folder may use each other, nor
// reach each other around a longer circle, so that every folder has an order of its own.
// Shared by the check of the C++ trees and the front end's, which print the same lines.

// `uses` holds { from, to, text }: two files of the tree by their paths under its root ('/'
// between folders) and the text that named the second in the first. `ordered` names the
// folders ('' for the root) whose units stand in a fixed order that the caller holds use by use:
// a circle there breaks that order, whose own lines say which use to move, so it is not shown
// again as a circle of every unit it reaches. Returns the circles of the other folders, each
// with its units and, for every use between two of them, the first file's use.
export function folderCircles(uses, ordered = []) {
  const skipped = new Set(ordered);
  const folders = new Map(); // folder -> Map(unit -> Map(unit -> use))
  for (const use of uses) {
    const fromDirs = use.from.split('/').slice(0, -1);
    const toDirs = use.to.split('/').slice(0, -1);
    // Only the deepest folder that holds both files sees two different units; above it both
    // lie in the same sub-folder.
    let depth = 0;
    while (depth < fromDirs.length && depth < toDirs.length && fromDirs[depth] === toDirs[depth]) depth++;
    const fromUnit = depth < fromDirs.length ? fromDirs[depth] : '';
    const toUnit = depth < toDirs.length ? toDirs[depth] : '';
    if (fromUnit === toUnit) continue;
    const folder = fromDirs.slice(0, depth).join('/');
    if (skipped.has(folder)) continue;
    if (!folders.has(folder)) folders.set(folder, new Map());
    const graph = folders.get(folder);
    if (!graph.has(fromUnit)) graph.set(fromUnit, new Map());
    const edges = graph.get(fromUnit);
    const known = edges.get(toUnit);
    // The first use in the order of paths, so that the same tree always shows the same one.
    if (!known || compareUses(use, known) < 0) edges.set(toUnit, use);
  }
  const circles = [];
  for (const folder of [...folders.keys()].sort()) {
    const graph = folders.get(folder);
    for (const units of stronglyConnected(graph)) {
      if (units.length < 2) continue;
      units.sort(compareUnits);
      const members = new Set(units);
      const edges = [];
      for (const from of units) {
        for (const [to, use] of graph.get(from) ?? []) if (members.has(to)) edges.push({ from, to, use });
      }
      edges.sort((a, b) => compareUnits(a.from, b.from) || compareUnits(a.to, b.to));
      circles.push({ folder, units, edges });
    }
  }
  return circles;
}

// The lines that show each circle: the folder and its units, then one use for each step
// between two of them, so that the reader sees which file to move. `shown` is the tree's root
// as printed and `verb` what a file does to another ("includes", "imports").
export function circleLines(circles, shown, verb) {
  const lines = [];
  for (const { folder, units, edges } of circles) {
    const where = folder === '' ? `${shown}/` : `${shown}/${folder}/`;
    lines.push(`check-layers: ${where} holds a circle: ${listed(units.map(unitName))} use one another`);
    for (const { from, to, use } of edges) {
      const user = unitName(from);
      lines.push(
        `check-layers:   ${user} ${from === '' ? 'use' : 'uses'} ${unitName(to)}: ` +
          `${shown}/${use.from} ${verb} ${use.text}`,
      );
    }
  }
  return lines;
}

function unitName(unit) {
  return unit === '' ? 'its loose files' : `${unit}/`;
}

function listed(names) {
  return names.length === 2 ? names.join(' and ') : `${names.slice(0, -1).join(', ')} and ${names.at(-1)}`;
}

function compareUnits(a, b) {
  if (a === b) return 0;
  if (a === '') return -1;
  if (b === '') return 1;
  return a < b ? -1 : 1;
}

function compareUses(a, b) {
  return a.from < b.from ? -1 : a.from > b.from ? 1 : a.to < b.to ? -1 : a.to > b.to ? 1 : 0;
}

// Tarjan's strongly connected components of a small graph (unit -> Map(unit -> use)).
function stronglyConnected(graph) {
  const nodes = new Set(graph.keys());
  for (const edges of graph.values()) for (const to of edges.keys()) nodes.add(to);
  const index = new Map();
  const low = new Map();
  const stack = [];
  const onStack = new Set();
  const components = [];
  let next = 0;
  const visit = (node) => {
    index.set(node, next);
    low.set(node, next);
    next++;
    stack.push(node);
    onStack.add(node);
    for (const to of graph.get(node)?.keys() ?? []) {
      if (!index.has(to)) {
        visit(to);
        low.set(node, Math.min(low.get(node), low.get(to)));
      } else if (onStack.has(to)) {
        low.set(node, Math.min(low.get(node), index.get(to)));
      }
    }
    if (low.get(node) === index.get(node)) {
      const component = [];
      let member;
      do {
        member = stack.pop();
        onStack.delete(member);
        component.push(member);
      } while (member !== node);
      components.push(component);
    }
  };
  for (const node of [...nodes].sort(compareUnits)) if (!index.has(node)) visit(node);
  return components;
}
