// Module hooks for the page's tests: the page's files are ES modules (the browser loads them as such, whatever
// their folder says), and a module loaded as one page's (`?page=N`) imports the other modules of that same page.
let js = '';

export function initialize(data) {
    js = data.js;
}

export async function resolve(specifier, context, next) {
    const resolved = await next(specifier, context);
    const page = context.parentURL ? new URL(context.parentURL).searchParams.get('page') : null;
    if (page && resolved.url.startsWith(js) && !resolved.url.includes('?')) return { ...resolved, url: `${resolved.url}?page=${page}` };
    return resolved;
}

export async function load(url, context, next) {
    return next(url, url.startsWith(js) ? { ...context, format: 'module' } : context);
}
