// The compiled engine, as the body of the function the page starts its worker from.
function DrovaneWorkerMain() {
