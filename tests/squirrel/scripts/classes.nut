// Classes: members, constructors, inheritance, static members, attributes, instanceof.
class Shape </ kind = "abstract" /> {
    name = "shape";
    </ unit = "px" /> size = 0;
    // a static member cannot be assigned; the array it holds can be changed
    static count = [0];
    constructor(n, s = 1) { name = n; size = s; count[0]++; }
    function area() { return 0; }
    function describe() { return name + " area " + area(); }
}
class Square extends Shape {
    constructor(s) { base.constructor("square", s); }
    function area() { return size * size; }
}
class Circle extends Shape {
    constructor(r) { base.constructor("circle", r); }
    function area() { return 3 * size * size; }
    function describe() { return "round " + base.describe(); }
}
local shapes = [Square(2), Circle(3), Shape("plain")];
foreach (s in shapes) print(s.describe() + "\n");
print(Shape.count[0] + "\n");
print((shapes[0] instanceof Square) + " " + (shapes[0] instanceof Shape) + " " + (shapes[0] instanceof Circle) + "\n");
print((shapes[1].getclass() == Circle) + " " + (Circle.getbase() == Shape) + " " + (Shape.getbase() == null) + "\n");
print(typeof shapes[0] + " " + typeof Square + "\n");
print(Shape.getattributes(null).kind + " " + Shape.getattributes("size").unit + "\n");
Shape.setattributes("size", { unit = "cm" });
print(Shape.getattributes("size").unit + "\n");

// instances have their own copies of fields; class defaults stay
local a = Square(1), b = Square(5);
a.name = "changed";
print(a.name + " " + b.name + " " + Square.name + "\n");
// new fields cannot be added to an instance
try { a.newfield <- 1; } catch (e) { print(e + "\n"); }
try { a.missing = 1; } catch (e) { print(e + "\n"); }
// methods can be added to a class with instances, fields cannot
Square.perimeter <- function() { return 4 * size; };
print(b.perimeter() + "\n");
try { Square.extra <- 5; } catch (e) { print(e + "\n"); }

// iteration over a class and an instance's members
local members = [];
foreach (k, v in Shape) members.push(k);
members.sort();
local m = ""; foreach (k in members) m += k + " "; print(m + "\n");

// clone and rawget/rawin on instances and classes
local c = clone b;
c.size = 9;
print(b.size + " " + c.size + " " + c.rawget("size") + " " + c.rawin("area") + " " + Shape.rawin("count") + "\n");
local inst = Shape.instance();
print(inst.name + "\n");

// a class without a constructor, and calling with arguments it does not take
class Plain { v = 1; }
print(Plain().v + "\n");
try { Plain(1); } catch (e) { print(e + "\n"); }
try { class Bad extends 5 {} } catch (e) { print(e + "\n"); }

// newmember and rawnewmember
class Dyn {}
Dyn.newmember("f", 10, { note = "n" }, false);
Dyn.rawnewmember("g", function() { return "g"; });
print(Dyn().f + " " + Dyn().g() + " " + Dyn.getattributes("f").note + "\n");

// _inherited and _newmember
class Base2 {
    static function _inherited(attrs) { print("inherited " + typeof this + " " + attrs.tag + "\n"); }
}
class Derived2 extends Base2 </ tag = "t" /> {}
class Watched {
    function _newmember(key, value, attrs, isstatic) { print("newmember " + key + "\n"); }
    x = 1;
}
print(("x" in Watched) + "\n");
