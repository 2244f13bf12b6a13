// What a browser protocol without a console or network view (WebKit's
// WebDriver) does not show the tests: the page's errors, unhandled
// rejections and console errors, the requests its policy refused, the
// resources it fetched, and the Blobs behind the links it clicks to
// download. The suites' page server gives it to every page first.
(() => {
    const errors = [], requests = [], downloads = [], blobs = new Map();

    addEventListener("error", (e) => errors.push(`${e.message} (${e.filename}:${e.lineno})`));
    addEventListener("unhandledrejection", (e) => errors.push(`unhandled rejection: ${e.reason?.stack ?? e.reason}`));
    document.addEventListener("securitypolicyviolation", (e) => {
        errors.push(`refused by the page's policy (${e.violatedDirective}): ${e.blockedURI}`);
        if (/^[a-z]+:\/\//.test(e.blockedURI))
            requests.push(e.blockedURI);
    });
    const { error, assert } = console;
    console.error = (...args) => { errors.push(args.map(String).join(" ")); error.apply(console, args); };
    console.assert = (condition, ...args) => {
        if (!condition)
            errors.push(`assertion failed: ${args.map(String).join(" ")}`);
        assert.call(console, condition, ...args);
    };
    new PerformanceObserver((list) => requests.push(...list.getEntries().map((entry) => entry.name)))
        .observe({ type: "resource", buffered: true });

    const createObjectURL = URL.createObjectURL;
    URL.createObjectURL = (object) => {
        const url = createObjectURL.call(URL, object);
        blobs.set(url, object);
        return url;
    };
    const click = HTMLAnchorElement.prototype.click;
    HTMLAnchorElement.prototype.click = function () {
        if (this.download && blobs.has(this.href)) {
            downloads.push({ name: this.download, blob: blobs.get(this.href) });
            return;
        }
        click.call(this);
    };

    window.corvantisRecorder = {
        downloads,
        take: () => ({ errors: errors.splice(0), requests: requests.splice(0) }),
        async lastDownload() {
            if (downloads.length === 0)
                return null;
            const bytes = new Uint8Array(await downloads[downloads.length - 1].blob.arrayBuffer());
            let text = "";
            for (let i = 0; i < bytes.length; i += 0x8000)
                text += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
            return btoa(text);
        },
    };
})();
