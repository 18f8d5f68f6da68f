// The launcher's code depends one way, in the back end (app/src) and in the page (app/ui/js) alike: nothing
// includes or imports what stands above it, and no file reaches, directly or through others, a file that reaches
// it back. Around such a circle the back end's headers compile only in the order they happen to be read, and the
// page's modules work only while the one that happens to run first defines what the others read as they load.
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');

const BACK_END = path.join(__dirname, '..', 'src');
const PAGE = path.join(__dirname, '..', 'ui', 'js');

// Every circle of `edges` (a unit to the units it uses), once each: one shortest path around each group of units
// that reach each other, from the group's first unit in name order back to it ("a > b > a"), followed by the
// group's other units.
function circles(edges) {
    const next = (unit) => edges.get(unit) || [];
    // Tarjan's strongly connected components, without recursion depth to speak of at these sizes.
    let counter = 0;
    const index = new Map();
    const low = new Map();
    const stack = [];
    const onStack = new Set();
    const groups = [];
    const visit = (unit) => {
        index.set(unit, counter);
        low.set(unit, counter++);
        stack.push(unit);
        onStack.add(unit);
        for (const to of next(unit)) {
            if (!index.has(to)) {
                visit(to);
                low.set(unit, Math.min(low.get(unit), low.get(to)));
            } else if (onStack.has(to)) {
                low.set(unit, Math.min(low.get(unit), index.get(to)));
            }
        }
        if (low.get(unit) !== index.get(unit)) return;
        const group = [];
        for (let member; member !== unit; ) {
            member = stack.pop();
            onStack.delete(member);
            group.push(member);
        }
        if (group.length > 1 || next(unit).includes(unit)) groups.push(group.sort());
    };
    for (const unit of [...edges.keys()].sort()) if (!index.has(unit)) visit(unit);
    // One way around each group: a breadth-first search inside it, from its first unit back to that unit.
    return groups
        .map((group) => {
            const inside = new Set(group);
            const start = group[0];
            const cameFrom = new Map();
            const queue = [start];
            while (queue.length) {
                const unit = queue.shift();
                for (const to of next(unit)) {
                    if (!inside.has(to) || cameFrom.has(to)) continue;
                    cameFrom.set(to, unit);
                    if (to === start) queue.length = 0;
                    else queue.push(to);
                    if (to === start) break;
                }
            }
            const between = [];
            for (let unit = cameFrom.get(start); unit !== start; unit = cameFrom.get(unit)) between.unshift(unit);
            const around = [start, ...between];
            const besides = group.filter((unit) => !around.includes(unit));
            const trail = [...around, start].join(' > ');
            return besides.length ? `${trail}; in the same tangle: ${besides.join(', ')}` : trail;
        })
        .sort();
}

// Every file's uses, with the units that own them: a group of each unit's edges between owners, self-uses left out.
function ownerEdges(edges, ownerOf) {
    const owners = new Map();
    for (const [from, tos] of edges) {
        const owner = ownerOf(from);
        if (!owners.has(owner)) owners.set(owner, []);
        for (const to of tos) {
            const other = ownerOf(to);
            if (other !== owner && !owners.get(owner).includes(other)) owners.get(owner).push(other);
        }
    }
    return owners;
}

// --- The back end -----------------------------------------------------------------------------------------------

// The back end's files (its tests stand above it all and are left out), each with the back-end files it includes.
// An include is found as the compiler finds it: beside the including file, then from app/src and from its public
// include folder; one found nowhere there (hy-core, the shell, a system header) lies outside the back end.
function backEndIncludes() {
    const files = [];
    const walk = (folder) => {
        for (const entry of fs.readdirSync(path.join(BACK_END, folder), { withFileTypes: true })) {
            const name = folder ? `${folder}/${entry.name}` : entry.name;
            if (entry.isDirectory()) {
                if (name !== 'tests') walk(name);
            } else if (/\.(cpp|hpp)$/.test(entry.name)) {
                files.push(name);
            }
        }
    };
    walk('');
    const includes = new Map();
    const besideOnly = [];
    for (const file of files.sort()) {
        const source = fs.readFileSync(path.join(BACK_END, file), 'utf8');
        const found = [];
        for (const [, named] of source.matchAll(/^[ \t]*#[ \t]*include[ \t]*"([^"]+)"/gm)) {
            const beside = path.posix.join(path.posix.dirname(file), named);
            const candidates = [beside, named, `include/${named}`];
            const target = candidates.find((candidate) => fs.existsSync(path.join(BACK_END, candidate)));
            if (!target) continue;
            if (target === beside && beside !== named && !fs.existsSync(path.join(BACK_END, named)))
                besideOnly.push(`${file} includes "${named}"`);
            found.push(target);
        }
        includes.set(file, found);
    }
    return { includes, besideOnly };
}

// The folder a back-end file belongs to: its first folder under app/src, or "." for the top, whose public header
// lies under include/.
function folderOf(file) {
    const first = file.split('/')[0];
    return file.includes('/') && first !== 'include' ? first : '.';
}

// The folder a README names: itself for a folder ("library/"), the file's for a file ("library/channels.hpp").
function folderNamed(name) {
    return name.endsWith('/') ? name.slice(0, -1) : folderOf(name);
}

// What each folder's README.md says the folder may include: the names in backticks on its "May include:" line, a
// folder ("library/", any of its files) or a file ("library/channels.hpp"). Null when the folder says nothing.
function mayInclude(folder) {
    const readme = path.join(BACK_END, folder, 'README.md');
    if (!fs.existsSync(readme)) return null;
    const line = fs
        .readFileSync(readme, 'utf8')
        .split('\n')
        .find((text) => text.startsWith('May include:'));
    if (line === undefined) return null;
    return [...line.matchAll(/`([^`]+)`/g)].map((m) => m[1]);
}

test('the back end includes only what each folder\'s README lets it, and nothing includes itself back', () => {
    const { includes, besideOnly } = backEndIncludes();
    const folders = [...new Set([...includes.keys()].map(folderOf))].sort();
    const rules = new Map(folders.map((folder) => [folder, mayInclude(folder)]));
    const unsaid = folders.filter((folder) => rules.get(folder) === null);
    assert.deepEqual(unsaid, [], 'folders whose README.md has no "May include:" line');
    const unknown = folders.flatMap((folder) =>
        rules.get(folder).filter((name) => !fs.existsSync(path.join(BACK_END, name))).map((name) => `${folder}: ${name}`));
    assert.deepEqual(unknown, [], 'names on a "May include:" line that are no folder or file of the back end');

    const allowed = (from, to) => {
        const folder = folderOf(from);
        if (folderOf(to) === folder) return true;
        return rules.get(folder).some((name) => (name.endsWith('/') ? folderOf(to) === folderNamed(name) : to === name));
    };
    const refused = [];
    for (const [from, tos] of includes) for (const to of tos) if (!allowed(from, to)) refused.push(`${from} includes ${to}`);
    assert.deepEqual(refused, [], 'includes that the including folder\'s README does not allow');
    assert.deepEqual(besideOnly, [], 'includes that do not name their file from app/src');

    // What the READMEs allow is itself one way: floors, not folders that may each include the other.
    const said = new Map(folders.map((folder) => [folder, rules.get(folder).map(folderNamed)]));
    assert.deepEqual(circles(said), [], 'folders whose READMEs let them include each other');
    assert.deepEqual(circles(ownerEdges(includes, folderOf)), [], 'folders that include each other');
    assert.deepEqual(circles(includes), [], 'files that include each other');
});

// --- The page ---------------------------------------------------------------------------------------------------

// The modules depend one way, bottom to top: the pure rules, the drawing primitives, the state, the views (none of
// which imports another), main.js.
test('the page\'s modules import only the layers below them', () => {
    const imports = new Map();
    for (const file of fs.readdirSync(PAGE)) {
        const source = fs.readFileSync(path.join(PAGE, file), 'utf8');
        imports.set(file.replace(/\.js$/, ''), [...source.matchAll(/['"]\.\/([\w-]+)\.js['"]/g)].map((m) => m[1]));
    }
    const LAYERS = { rules: 0, draw: 1, state: 2, main: 4 };
    const layer = (name) => LAYERS[name] ?? 3; // every other module is a view
    const upward = [];
    for (const [from, names] of imports) for (const to of names) if (layer(to) >= layer(from)) upward.push(`${from} imports ${to}`);
    assert.deepEqual(upward, []);
    assert.deepEqual(circles(imports), []);
});

// --- The check itself -------------------------------------------------------------------------------------------

test('a circle is found however long, once, and a one-way graph has none', () => {
    const graph = (pairs) => {
        const edges = new Map();
        for (const [from, to] of pairs) {
            if (!edges.has(from)) edges.set(from, []);
            if (to) edges.get(from).push(to);
        }
        return edges;
    };
    const cases = [
        { name: 'one way, a diamond', pairs: [['a', 'b'], ['a', 'c'], ['b', 'd'], ['c', 'd'], ['d']], want: [] },
        { name: 'a unit that uses itself', pairs: [['a', 'a']], want: ['a > a'] },
        { name: 'two that use each other', pairs: [['b', 'a'], ['a', 'b']], want: ['a > b > a'] },
        { name: 'through others', pairs: [['a', 'b'], ['b', 'c'], ['c', 'd'], ['d', 'a'], ['x', 'a']], want: ['a > b > c > d > a'] },
        { name: 'two circles apart', pairs: [['a', 'b'], ['b', 'a'], ['b', 'c'], ['c', 'd'], ['d', 'c']], want: ['a > b > a', 'c > d > c'] },
        { name: 'the shortest way round', pairs: [['a', 'b'], ['b', 'c'], ['c', 'a'], ['b', 'a']], want: ['a > b > a; in the same tangle: c'] },
    ];
    for (const c of cases) assert.deepEqual(circles(graph(c.pairs)), c.want, c.name);
    // Folders: a file of one that includes a file of the other, both ways, whatever the files.
    const files = graph([['game/game.cpp', 'library/folder_users.hpp'], ['library/folders.cpp', 'game/game.hpp'], ['game/game.hpp']]);
    assert.deepEqual(circles(files), []);
    assert.deepEqual(circles(ownerEdges(files, folderOf)), ['game > library > game']);
});
